// Compresses an entry's data into one raw deflate stream (level 5), cut into
// fixed chunks that worker threads compress side by side.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/base/result.h"

namespace platform::zip {

// The data is cut every kDeflateChunk bytes, whatever the slicing of the
// Write calls and the number of threads, so the stream's bytes depend on the
// data alone.
inline constexpr size_t kDeflateChunk = size_t{256} * 1024;

// An upper bound of the deflated size of an entry of `n` bytes, however
// incompressible the data.
uint64_t DeflateBound(uint64_t n);

// Receives the compressed stream piece by piece, in order.
using DeflateSink = std::function<Status(std::string_view)>;

// One entry at a time: Begin, Write as often as needed, End. An entry of at
// most one chunk is compressed in the calling thread as one plain stream.
// Longer entries go to worker threads, started on first need and joined on
// destruction; at most two chunks per thread are in flight, so memory stays
// bounded whatever the entry's size. Every error (deflate, or the sink's)
// leaves the stream broken: the caller must not go on with the entry.
class ChunkedDeflater {
 public:
  // `threads`: the workers for entries of several chunks; 0 means one per
  // hardware thread, at most 8.
  explicit ChunkedDeflater(unsigned threads = 0);
  ~ChunkedDeflater();
  ChunkedDeflater(const ChunkedDeflater&) = delete;
  ChunkedDeflater& operator=(const ChunkedDeflater&) = delete;

  // False when the calling thread's deflate stream could not be set up.
  bool ok() const;

  // Starts a new entry, dropping what is left of an unfinished one.
  void Begin();
  // Adds data. Chunks already compressed may go out to `sink` meanwhile.
  Status Write(std::string_view data, const DeflateSink& sink);
  // Compresses the rest, hands every remaining piece to `sink` and returns
  // the CRC-32 of the entry's data.
  Result<uint32_t> End(const DeflateSink& sink);

 private:
  class Stream;
  class Workers;
  struct Slot;

  Status StartWorkers();
  // Hands the full chunk to the workers; `last` when the entry ends with it.
  Status Submit(bool last, const DeflateSink& sink);
  // Waits for the oldest chunk in flight and hands its output to `sink`.
  Status HandOutOldest(const DeflateSink& sink);

  unsigned threads_;
  std::unique_ptr<Stream> stream_;  // the calling thread's, for one-chunk entries
  std::string fill_;                // the chunk being filled
  std::string window_;              // the last 32 KiB of the previous chunk
  std::string piece_;               // output buffer of the calling thread's stream
  bool submitted_ = false;          // this entry has chunks with the workers
  uint32_t crc_ = 0;                // of the chunks handed out so far
  std::vector<Slot> slots_;         // a ring: `busy_` slots from `head_` on are in flight
  size_t head_ = 0;
  size_t busy_ = 0;
  std::unique_ptr<Workers> workers_;  // joined before the slots go
};

}  // namespace platform::zip
