// A random UUID and a parsed URL.
#include "kerfabase/string_util.h"
#include "kerfabase/url.h"
#include "logging/llog.h"

int main() {
  LLOG(I) << "uuid " << kerfa::GenerateUUID();
  // The literal carries a port, a query and a fragment, so the log line below shows how the parser
  // divides host, port and target.
  const kerfa::Url url("https://cdn.example.com:8443/clips/a.emu?sig=1#t=5");
  LLOG(I) << "url valid " << url.valid << " host " << url.host << " port " << url.port
          << " target " << url.target;
  const kerfa::Uri uri("HTTPS://cdn.example.com:8443/clips/a.mp4?token=x");
  LLOG(I) << "cache key " << uri.BaseUrl();
  return 0;
}
