/*
 * Carries the network thread's final word to the reader through a mutex-guarded slot, and turns it
 * into a read result.
 */
#include "stream/end_status.hpp"

#include <utility>

namespace quillarden::stream {

void set_end_status(EndStatusSlot& slot, std::optional<std::string> message) {
  EndStatus status;
  if (message) {
    status.kind = EndStatus::Kind::Message;
    status.message = std::move(*message);
  } else {
    status.kind = EndStatus::Kind::Clean;
  }
  // The status is built before locking, so the mutex covers just the move.
  std::lock_guard lock(slot.mutex);
  slot.status = std::move(status);
}

EndStatus load_end_status(EndStatusSlot& slot) {
  std::lock_guard lock(slot.mutex);
  return slot.status;
}

std::expected<std::size_t, IoError> read_end_status(EndStatusSlot& slot, std::string_view end_text) {
  // Works on a copy, so the lock is released before any error is built.
  const EndStatus status = load_end_status(slot);
  switch (status.kind) {
    case EndStatus::Kind::Clean:
      return 0;
    case EndStatus::Kind::Unset:
      return std::unexpected(IoError::unexpected_eof(std::string(end_text)));
    case EndStatus::Kind::Message:
      return std::unexpected(IoError::other(status.message));
  }
  // Reached only if kind holds no named enumerator.
  return std::unexpected(IoError::unexpected_eof(std::string(end_text)));
}

}  // namespace quillarden::stream
