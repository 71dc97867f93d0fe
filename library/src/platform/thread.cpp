/*
 * Starts a detached thread with a given name and stack size. Name and body travel in a heap object
 * that the new thread owns and frees.
 */
#include "quillarden/thread.hpp"

#include <pthread.h>

#include <cstring>
#include <memory>

namespace quillarden {

namespace {
struct ThreadStart {
  std::string name;
  std::function<void()> body;
};

void* thread_main(void* arg) {
  std::unique_ptr<ThreadStart> start(static_cast<ThreadStart*>(arg));
  // Linux allows 15 bytes and a terminator; a longer name would be refused whole, so it is cut.
  pthread_setname_np(pthread_self(), start->name.substr(0, 15).c_str());
  start->body();
  return nullptr;
}
}  // namespace

std::expected<void, std::string> spawn_thread(const std::string& name, std::function<void()> body,
                                              std::size_t stack_size) {
  pthread_attr_t attr;
  if (int rc = pthread_attr_init(&attr); rc != 0) return std::unexpected(std::string(std::strerror(rc)));
  pthread_attr_setstacksize(&attr, stack_size);
  pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
  auto start = std::make_unique<ThreadStart>(ThreadStart{name, std::move(body)});
  pthread_t tid;
  const int rc = pthread_create(&tid, &attr, thread_main, start.get());
  pthread_attr_destroy(&attr);
  if (rc != 0) return std::unexpected(std::string(std::strerror(rc)));
  // Given up only after success: on the failure path above, `start` still frees the object.
  start.release();
  return {};
}

}  // namespace quillarden
