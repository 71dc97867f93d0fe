// The last word of a station's network thread to the reader on the other side
// of its chunk channel: nothing yet, a clean end, or why it gave up.
#pragma once

#include <cstddef>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "quillarden/error.hpp"

namespace quillarden::stream {

struct EndStatus {
  enum class Kind { Unset, Clean, Message };
  Kind kind = Kind::Unset;
  std::string message;  // for Message
};

// Shared by the network thread (writes at most once) and its reader and
// opener (read once the channel is empty and disconnected). Each access holds
// the mutex only to store or copy the value.
struct EndStatusSlot {
  std::mutex mutex;
  EndStatus status;  // under mutex
};

using SharedEndStatus = std::shared_ptr<EndStatusSlot>;

inline SharedEndStatus make_end_status() { return std::make_shared<EndStatusSlot>(); }

// Replaces the slot's value with a clean end (nullopt) or with `message`.
// Called by a network thread as its last act; any thread.
void set_end_status(EndStatusSlot& slot, std::optional<std::string> message);

// A copy of the slot's value, taken under its mutex.
EndStatus load_end_status(EndStatusSlot& slot);

// What a reader returns once its channel is empty and disconnected: 0 (the
// end) for Clean; UnexpectedEof with `end_text` for Unset (the thread ended
// without a word); Other with the message for Message. Any thread.
std::expected<std::size_t, IoError> read_end_status(EndStatusSlot& slot, std::string_view end_text);

}  // namespace quillarden::stream
