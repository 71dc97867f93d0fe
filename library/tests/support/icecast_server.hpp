#pragma once
// Starts a real Icecast with ffmpeg-fed mounts (tests/servers/icecast.py) for a C++ test.
//
//   auto ice = quillarden::test::IcecastServer::create(
//       {"/sine.mp3", "/aac:codec=aac,bitrate=64,advertise_bitrate=1,ice_name=AAC Radio"});
//   ASSERT_TRUE(ice) << ice.error();
//   ice->url("/sine.mp3");                         // http://127.0.0.1:<port>/sine.mp3
//   ASSERT_TRUE(ice->set_title("/sine.mp3", "Artist - Song"));
//
// Mount options: "/name[:key=value,...]" with keys codec (mp3 aac vorbis opus flac), signal
// (sine silence), frequency, sample_rate, channels, bitrate, advertise_bitrate (0/1/kbps),
// ice_name, ice_description, ice_genre, ice_url, ice_public (0/1), content_type, metaint,
// title (the Ogg stream's own title). Values may not contain ",".

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "support/peer_process.hpp"

namespace quillarden::test {

// A running Icecast and its feeders. Move-only; destruction stops all of them by PID.
class IcecastServer {
 public:
  // Starts Icecast on a free port of `host` and waits (at most 60 s) until every mount
  // answers listeners. Fails with a readable reason (including Icecast's and ffmpeg's logs).
  static std::expected<IcecastServer, std::string> create(const std::vector<std::string>& mounts,
                                                          const std::string& host = "127.0.0.1") {
    std::vector<std::string> args = {"python3", "-m", "servers.icecast", "--host", host};
    for (const auto& m : mounts) args.insert(args.end(), {"--mount", m});
    auto peer = PeerProcess::create(std::move(args), std::chrono::seconds(60));
    if (!peer) return std::unexpected(peer.error());
    IcecastServer server;
    server.host_ = host;
    server.peer_.emplace(std::move(*peer));
    return server;
  }

  int port() const { return peer_->port(); }

  // http://host:port + mount, IPv6 hosts bracketed.
  std::string url(std::string_view mount) const {
    const bool v6 = host_.find(':') != std::string::npos;
    return "http://" + (v6 ? "[" + host_ + "]" : host_) + ":" + std::to_string(port()) +
           std::string(mount);
  }

  // Sets the now-playing title (MP3/AAC: ICY blocks; Vorbis: in-stream comments).
  // Fails with Icecast's refusal (Opus, FLAC) or when the helper is gone. Title: one line.
  std::expected<void, std::string> set_title(std::string_view mount, std::string_view title) {
    return command("TITLE " + std::string(mount) + " " + std::string(title));
  }

  // Kills the mount's source (Icecast ends the mount and its listeners).
  std::expected<void, std::string> stop_feed(std::string_view mount) {
    return command("STOP " + std::string(mount));
  }

  // Starts the mount's source again and waits until listeners get it.
  std::expected<void, std::string> start_feed(std::string_view mount) {
    return command("START " + std::string(mount));
  }

 private:
  IcecastServer() = default;

  std::expected<void, std::string> command(const std::string& line) {
    auto reply = peer_->command(line, std::chrono::seconds(30));
    if (!reply) return std::unexpected(reply.error());
    if (*reply != "OK") return std::unexpected(*reply);
    return {};
  }

  std::optional<PeerProcess> peer_;
  std::string host_;
};

}  // namespace quillarden::test
