// Fixtures of the playlist and media-asset tests: segment files encoded at test time, playlist
// texts, a local HTTP server over a folder, and a self-signed TLS certificate.
#pragma once

#include <gtest/gtest.h>
#include <httplib.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "iosource/test/media_test_support.h"

namespace vlm {
namespace test {

// A video of `seconds` at 30 frames per second, a key frame every `gop` frames, no B frames
// (so packets come in presentation order); the mp4 time base is 1/15360, 512 ticks a frame.
inline std::string MakeSegment(const std::string& name, const std::string& seconds, int gop,
                               bool with_audio = false) {
  std::vector<std::string> args =
      MediaFixtures::TestSource("64x48", seconds);
  if (with_audio) {
    args.insert(args.end(), {"-f", "lavfi", "-i", "sine=frequency=440:duration=" + seconds});
  }
  args.insert(args.end(), {"-c:v", "libx264", "-preset", "ultrafast", "-g", std::to_string(gop),
                           "-keyint_min", std::to_string(gop), "-sc_threshold", "0", "-bf", "0",
                           "-pix_fmt", "yuv420p"});
  if (with_audio) args.insert(args.end(), {"-c:a", "aac", "-shortest"});
  return MediaFixtures::Get().Make(name, args);
}

inline std::string MakeAudioOnly(const std::string& name) {
  return MediaFixtures::Get().Make(
      name, {"-f", "lavfi", "-i", "sine=frequency=440:duration=1", "-c:a", "aac"});
}

struct SegmentFixture {
  std::string url;
  double duration_ms;
  bool valid = true;
};

// "EmuJson:" + a playlist of the segments.
inline std::string InlinePlaylist(const std::vector<SegmentFixture>& segments) {
  std::string text = "EmuJson:{\"EmuVersion\":1,\"playlist\":[";
  for (size_t i = 0; i < segments.size(); ++i) {
    if (i > 0) text += ",";
    text += "{\"url\":\"" + segments[i].url + "\",\"isValid\":" +
            (segments[i].valid ? "true" : "false") +
            ",\"totalSrcDurationMs\":" + std::to_string(segments[i].duration_ms) + "}";
  }
  return text + "]}";
}

// An HTTP server on 127.0.0.1 at an ephemeral port, running on its own thread.
class LocalServer {
 public:
  explicit LocalServer(std::unique_ptr<httplib::Server> server = nullptr)
      : server_(server ? std::move(server) : std::make_unique<httplib::Server>()) {}
  ~LocalServer() { Stop(); }

  httplib::Server& server() { return *server_; }
  // Binds and starts serving; false when no port could be bound.
  bool Start() {
    port_ = server_->bind_to_any_port("127.0.0.1");
    if (port_ <= 0) return false;
    // Bound and listening already: connections queue until the loop accepts them. Stop only
    // reaches a loop that runs, so wait for it.
    thread_ = std::thread([this] { server_->listen_after_bind(); });
    while (!server_->is_running()) std::this_thread::yield();
    return true;
  }
  void Stop() {
    if (thread_.joinable()) {
      server_->stop();
      thread_.join();
    }
  }
  int port() const { return port_; }
  std::string Url(const std::string& scheme, const std::string& path) const {
    return scheme + "://127.0.0.1:" + std::to_string(port_) + path;
  }

 private:
  std::unique_ptr<httplib::Server> server_;
  std::thread thread_;
  int port_ = 0;
};

}  // namespace test
}  // namespace vlm

#include "iosource/media_build.h"

namespace vlm {
namespace test {

// The player's form of the media library for the life of the object.
class PlayerBuildScope {
 public:
  PlayerBuildScope() : previous_(GetMediaBuild()) { SetMediaBuild(MediaBuild::kPlayer); }
  ~PlayerBuildScope() { SetMediaBuild(previous_); }
  PlayerBuildScope(const PlayerBuildScope&) = delete;
  PlayerBuildScope& operator=(const PlayerBuildScope&) = delete;

 private:
  MediaBuild previous_;
};

}  // namespace test
}  // namespace vlm
