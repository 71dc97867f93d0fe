// From a station address to something that plays: PLS and M3U playlists are
// fetched and their entries tried in order, direct streams are opened, HLS
// addresses are followed to their media playlist and opened.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "quillarden/cancel.hpp"
#include "quillarden/channel.hpp"
#include "quillarden/error.hpp"
#include "stream/playlist/playlist.hpp"
#include "stream/station_stream.hpp"

namespace quillarden::stream {

// Playlist levels (and re-dispatches after a disguised playlist) allowed
// between the station address and the address that plays.
inline constexpr unsigned kMaxNesting = 5;

// The fixed start-up limit of a station, in seconds.
inline constexpr std::uint64_t kStartupSeconds = 12;

// A PLS or M3U playlist is read within this time.
inline constexpr std::uint64_t kPlaylistSeconds = 10;

// Timeout "the station did not start within 12 s": the start-up deadline
// passed before a request.
StreamError startup_timeout();

// One step of the walk: open this address itself (through HLS when `is_hls`).
struct DirectStep {
  bool is_hls = false;
};

// The addresses a playlist lists, in order; never empty.
struct EntriesStep {
  std::vector<std::string> entries;
};

using StepResult = std::variant<DirectStep, EntriesStep>;

// Decides what `address` is (the hint, else its name) and, for a PLS or M3U
// playlist, fetches it (plain GET, 4 MiB, at most 10 s and never past
// `deadline`) and reads its entries; the body's first bytes overrule the
// name. A playlist's address is parsed once, for its request: one that does
// not parse fails with the client's Network builder error. Blocks the calling
// thread; watches `token` while reading the body. Fails with Timeout,
// Network, Stream, Io or Cancelled.
std::expected<StepResult, StreamError> resolve_step(std::string_view address, std::optional<PlaylistKind> hint,
                                                    const CancelHandle& token, Deadline deadline);

// Walks from `address` (reached from `station_address`, which is only passed
// down as the stream's requested address) through at most `depth` playlist
// levels to an opened stream. Entries are tried in order: the first that
// opens wins, a cancel ends the walk at once, otherwise the first entry's
// error is returned; once `deadline` has passed after a failed entry no
// further entry is tried. Runs on probe-check; the opened stream's network
// thread obeys a child of `token`.
std::expected<StationStream, StreamError> open_station(const std::string& station_address, const std::string& address,
                                                       std::optional<PlaylistKind> hint, unsigned depth,
                                                       const CancelHandle& token, Deadline deadline);

// The first address behind `address`'s PLS and M3U playlists, and whether it
// is to be opened through HLS.
struct ResolvedAddress {
  std::string address;
  bool is_hls = false;
};

// The walk of open_station without opening anything: it stops at the first
// address that is not a PLS or M3U playlist, with the same entry rules. Runs
// on hls-downloader, to find a station's media playlist again.
std::expected<ResolvedAddress, StreamError> resolve_address(const std::string& address,
                                                            std::optional<PlaylistKind> hint, unsigned depth,
                                                            const CancelHandle& token, Deadline deadline);

}  // namespace quillarden::stream
