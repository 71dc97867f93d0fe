// A shared optional text under a mutex: the decoder's end reason, the HLS
// loop's error slot.
#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace quillarden::stream {

class MessageSlot {
 public:
  // Any thread: the text now in the slot, leaving it there.
  std::optional<std::string> get() const;
  // Any thread: the text now in the slot, leaving the slot empty.
  std::optional<std::string> take();

 private:
  friend void store_message(MessageSlot& slot, std::string text);
  mutable std::mutex mutex_;
  std::optional<std::string> text_;
};

using SharedMessageSlot = std::shared_ptr<MessageSlot>;

// Any thread: replaces the slot's text (a later message wins).
void store_message(MessageSlot& slot, std::string text);

}  // namespace quillarden::stream
