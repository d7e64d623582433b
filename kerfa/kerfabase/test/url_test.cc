#include "kerfabase/url.h"

#include <gtest/gtest.h>

#include <set>

namespace {

TEST(UrlAndUri, ParseTable) {
  struct UrlCase {
    std::string text;
    bool valid;
    std::string scheme, userInfo, host;
    int port;
    std::string path, query, fragment, target;
  };
  const UrlCase urls[] = {
      {"HTTP://Media.Example.com:8080/a/b.emu?x=1&y=2#frag", true, "HTTP", "",
       "Media.Example.com", 8080, "/a/b.emu", "x=1&y=2", "frag", "/a/b.emu?x=1&y=2#frag"},
      {"https://host", true, "https", "", "host", 443, "/", "", "", "/"},
      {"http://host", true, "http", "", "host", 80, "/", "", "", "/"},
      {"HtTp://host/", true, "HtTp", "", "host", 80, "/", "", "", "/"},
      {"https://host/p#only", true, "https", "", "host", 443, "/p", "", "only", "/p#only"},
      {"https://host/p?q", true, "https", "", "host", 443, "/p", "q", "", "/p?q"},
      {"http://user:pw@host:81/x", true, "http", "user:pw", "host", 81, "/x", "", "", "/x"},
      {"http://host:/x", true, "http", "", "host", 80, "/x", "", "", "/x"},
      {"http://host:65535/", true, "http", "", "host", 65535, "/", "", "", "/"},
      {"http://host:0/", true, "http", "", "host", 0, "/", "", "", "/"},
      {"http://host:8080abc/", true, "http", "", "host", 8080, "/", "", "", "/"},
      // Not usable addresses.
      {"http:/host/x", false, "http", "", "", 0, "", "", "", ""},
      {"ftp://host/x", false, "ftp", "", "", 0, "", "", "", ""},
      {"no colon at all", false, "", "", "", 0, "", "", "", ""},
      {"http://", false, "http", "", "", 80, "/", "", "", "/"},
      {"http:///path", false, "http", "", "", 80, "/path", "", "", "/path"},
      {"http://host:65536/", false, "http", "", "host", 0, "/", "", "", "/"},
      {"http://host:99999999999999999999/", false, "http", "", "host", 0, "/", "", "", "/"},
      {"http://host:abc/", false, "http", "", "host", 0, "/", "", "", "/"},
      {"http://host:-1/", false, "http", "", "host", 0, "/", "", "", "/"},
      {"http://host: 80/", false, "http", "", "host", 0, "/", "", "", "/"},
      {"http://[::1]:8080/", false, "http", "", "[", 0, "/", "", "", "/"},
  };
  for (const UrlCase& c : urls) {
    SCOPED_TRACE("Url " + c.text);
    kerfa::Url url(c.text);
    EXPECT_EQ(url.source, c.text);
    EXPECT_EQ(url.valid, c.valid);
    EXPECT_EQ(url.scheme, c.scheme);
    EXPECT_EQ(url.userInfo, c.userInfo);
    EXPECT_EQ(url.host, c.host);
    EXPECT_EQ(url.port, c.port);
    EXPECT_EQ(url.path, c.path);
    EXPECT_EQ(url.query, c.query);
    EXPECT_EQ(url.fragment, c.fragment);
    EXPECT_EQ(url.target, c.target);
  }

  struct UriCase {
    std::string text;
    std::string scheme, host;
    int port;
    std::string path, query;
    char separator;
    std::string base;
  };
  const UriCase uris[] = {
      {"C:\\clips\\a.vlmv", "", "", -1, "C:\\clips\\a.vlmv", "", '\\', "C:\\clips\\a.vlmv"},
      {"\\\\server\\share\\a.mp4", "", "", -1, "\\\\server\\share\\a.mp4", "", '\\',
       "\\\\server\\share\\a.mp4"},
      {"/Users/me/a.mp4", "", "", -1, "/Users/me/a.mp4", "", '/', "/Users/me/a.mp4"},
      {"file:///Users/me/a.mp4", "file", "", -1, "/Users/me/a.mp4", "", '/',
       "file:///Users/me/a.mp4"},
      {"HTTPS://Cdn.Example.com:8443/v/a.emu?token=1#t", "https", "Cdn.Example.com", 8443,
       "/v/a.emu", "token=1#t", '/', "https://Cdn.Example.com:8443/v/a.emu"},
      {"http://host:/p", "http", "host", -1, "/p", "", '/', "http://host/p"},
      {"http://host", "http", "host", -1, "", "", '/', "http://host"},
      {"http://host?q", "http", "host?q", -1, "", "", '/', "http://host?q"},
      {"http://host:abc/p", "http", "host", 0, "/p", "", '/', "http://host:0/p"},
      {"http://host:0080/p", "http", "host", 80, "/p", "", '/', "http://host:80/p"},
      {"http://host:40000/p", "http", "host", 32767, "/p", "", '/', "http://host:40000/p"},
      {"http://host:50000/p", "http", "host", 32767, "/p", "", '/', "http://host:50000/p"},
      {"http://user:pass@host:8080/p?q", "http", "host", 8080, "/p", "q", '/',
       "http://host:8080/p"},
      {"http://user@host/p", "http", "host", -1, "/p", "", '/', "http://host/p"},
      {"http://[::1]:8080/p", "http", "[::1]", 8080, "/p", "", '/', "http://[::1]:8080/p"},
      {"https://[2001:db8::2]/p", "https", "[2001:db8::2]", -1, "/p", "", '/',
       "https://[2001:db8::2]/p"},
      {"http://[::1/p", "http", "[::1", -1, "/p", "", '/', "http://[::1/p"},
      {"http://[::1]x:80/p", "http", "[::1]x:80", -1, "/p", "", '/', "http://[::1]x:80/p"},
      {"rtmp://host:1935/live", "rtmp", "host", 1935, "/live", "", '/', "rtmp://host:1935/live"},
      {"http://", "http", "", -1, "", "", '/', "http://"},
      {"a", "", "", -1, "a", "", '/', "a"},
      {"", "", "", -1, "", "", '/', ""},
      {"relative/clip.mp4", "", "", -1, "relative/clip.mp4", "", '/', "relative/clip.mp4"},
  };
  for (const UriCase& c : uris) {
    SCOPED_TRACE("Uri " + c.text);
    kerfa::Uri uri(c.text);
    EXPECT_EQ(uri.source, c.text);
    EXPECT_EQ(uri.scheme, c.scheme);
    EXPECT_EQ(uri.host, c.host);
    EXPECT_EQ(uri.port, c.port);
    EXPECT_EQ(uri.path, c.path);
    EXPECT_EQ(uri.query, c.query);
    EXPECT_EQ(uri.separator, c.separator);
    EXPECT_EQ(uri.BaseUrl(), c.base);
  }

  // BaseUrl keys the media caches: addresses of different servers never share one.
  std::set<std::string> keys;
  for (const char* text : {"http://host:40000/p", "http://host:50000/p", "http://user@host/p",
                           "http://user@evil/p", "http://[::1]:80/p", "http://[::2]:80/p"}) {
    keys.insert(kerfa::Uri(text).BaseUrl());
  }
  EXPECT_EQ(keys.size(), 6u);
}

}  // namespace
