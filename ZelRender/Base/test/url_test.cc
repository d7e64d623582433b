/*
 * Runs one table of texts through the Url constructor and compares all seven public fields with
 * the expected split. The table covers full URLs, plain and Windows paths, missing parts and
 * unreadable ports.
 */
#include "Base/Url.h"

#include <gtest/gtest.h>

#include <string>

namespace zelrender {
namespace {

struct UrlCase {
  const char* text;
  const char* scheme;
  const char* host;
  int port;
  const char* path;
  const char* query;
  char separator;
};

TEST(Url, SplitsLocations) {
  const UrlCase cases[] = {
      {"HTTPS://Example.COM:8443/Dir/File.MP4?sig=abc&x=1", "https", "Example.COM", 8443,
       "/Dir/File.MP4", "sig=abc&x=1", '/'},
      {"http://host/a/b", "http", "host", 0, "/a/b", "", '/'},
      {"file:///tmp/v.insv", "file", "", 0, "/tmp/v.insv", "", '/'},
      {"/data/clip.mp4", "", "", 0, "/data/clip.mp4", "", '/'},
      {"clip.mp4", "", "", 0, "clip.mp4", "", '/'},
      {"C:\\Videos\\a.mp4", "", "", 0, "C:\\Videos\\a.mp4", "", '\\'},
      {"\\\\server\\share\\a.mp4", "", "", 0, "\\\\server\\share\\a.mp4", "", '\\'},
      {"http://", "http", "", 0, "", "", '/'},
      {"http://host", "http", "host", 0, "", "", '/'},
      {"http://host?q=1", "http", "host?q=1", 0, "", "", '/'},
      // An authority ending in ":" keeps no host and takes the path from the authority.
      {"http://host:/x?y", "http", "", 0, "host:/x", "y", '/'},
      {"rtmp://h:99999/live", "rtmp", "h", 32767, "/live", "", '/'},
      {"http://h:abc/p", "http", "h", 0, "/p", "", '/'},
  };
  for (const UrlCase& c : cases) {
    // Names the input in a failure, since every row runs through the same assertions.
    SCOPED_TRACE(c.text);
    const Url url(c.text);
    EXPECT_EQ(url.url, c.text);
    EXPECT_EQ(url.scheme, c.scheme);
    EXPECT_EQ(url.host, c.host);
    EXPECT_EQ(url.port, c.port);
    EXPECT_EQ(url.path, c.path);
    EXPECT_EQ(url.query, c.query);
    EXPECT_EQ(url.separator, c.separator);
  }
}

}  // namespace
}  // namespace zelrender
