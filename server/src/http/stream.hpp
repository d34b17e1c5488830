#pragma once
// Answers written while they are read from the store. A handler appends JSON text to `text`
// and calls `boundary()` between records; once a chunk's worth has gathered it goes to the
// connection, so an answer of any size holds no more than a few chunks in memory.
#include <cstddef>
#include <functional>
#include <stdexcept>
#include <string>

namespace qx::http {

class StreamOut {
 public:
  // Takes what has gathered in `text` (leaving it empty). May block while the connection's
  // buffer is full; throws when the connection is gone, which ends the handler's transaction.
  using Sink = std::function<void(std::string& text)>;

  // Without a sink the whole answer stays in `text` (clients that cannot take chunks).
  explicit StreamOut(Sink sink = {}, std::size_t chunk = kChunk)
      : sink_(std::move(sink)), chunk_(chunk) {
    text.reserve(sink_ ? chunk_ + chunk_ / 4 : 0);
  }

  std::string text;

  // Called where the text may be cut: between records.
  void boundary() {
    if (sink_ && text.size() >= chunk_) hand_on();
  }
  // Whether any of the answer has left: from then on a failure can only end the connection.
  bool started() const { return started_; }
  // Hands on what is left once the answer is complete (only after it has started).
  void finish() {
    if (started_ && !text.empty()) hand_on();
  }

  static constexpr std::size_t kChunk = 64 * 1024;

 private:
  void hand_on() {
    started_ = true;
    sink_(text);
    text.clear();
    text.reserve(chunk_ + chunk_ / 4);
  }

  Sink sink_;
  std::size_t chunk_;
  bool started_ = false;
};

// Thrown into a producer when its connection is gone (closed, failed, or too slow to read).
struct StreamAborted : std::runtime_error {
  StreamAborted() : std::runtime_error("the connection went before the answer was complete") {}
};

using StreamProducer = std::function<void(StreamOut&)>;

}  // namespace qx::http
