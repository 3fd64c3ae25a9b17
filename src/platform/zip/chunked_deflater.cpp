// How several deflate streams make one: the data is cut into chunks of
// kDeflateChunk bytes. Each chunk gets a fresh raw deflate stream with the
// writer's parameters (level 5, 32 KiB window, memLevel 8, default
// strategy), primed with the last 32 KiB of the previous chunk's data as
// its dictionary, so that matches reach back across the cut as they would
// in one stream. Every chunk but the last ends with a sync flush (an empty
// stored block, which leaves the output byte-aligned and has no final bit);
// the last ends the stream. Laid end to end in order, the chunks' outputs
// are one valid stream, and the CRC-32 of the data is the chunks' CRC-32s
// joined with crc32_combine.
//
// An entry of at most one chunk is one plain stream without dictionary,
// compressed in the calling thread.
#include "platform/zip/chunked_deflater.h"

#include <zlib.h>

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>
#include <span>
#include <system_error>
#include <thread>

namespace platform::zip {
namespace {

constexpr int kDeflateLevel = 5;
constexpr size_t kWindow = size_t{32} * 1024;
constexpr size_t kPiece = size_t{64} * 1024;  // output handed out per deflate call in this thread
constexpr unsigned kMaxThreads = 8;
static_assert(kDeflateChunk >= kWindow && kDeflateChunk <= 0xFFFFFFFF);

// Bounds the output of one chunk of `m` bytes. For these parameters zlib
// bounds a finished raw stream by m + (m >> 12) + (m >> 14) + (m >> 25) + 7
// (deflateBound): data that does not compress goes out in stored blocks of
// at most 16383 bytes (memLevel 8 holds that many symbols per block) with 5
// bytes of header each, plus the last block's bits. The dictionary adds no
// output. A chunk that ends with a sync flush adds an empty stored block: 3
// header bits, up to 7 bits to the byte boundary and 4 bytes of length, so
// 6 bytes; 16 leaves room. Over many chunks these constants add up: a bound
// for one stream is exceeded after about 16 chunks of noise.
uint64_t ChunkBound(uint64_t m) { return m + (m >> 12) + (m >> 14) + (m >> 25) + 16; }

uint32_t Crc32(std::string_view data) {
  return static_cast<uint32_t>(
      crc32(0, reinterpret_cast<const Bytef*>(data.data()), static_cast<uInt>(data.size())));
}

unsigned DefaultThreads() {
  return std::clamp(std::thread::hardware_concurrency(), 1u, kMaxThreads);
}

}  // namespace

uint64_t DeflateBound(uint64_t n) {
  // The sum of ChunkBound over the chunks: the shifted terms of the parts add
  // up to at most those of the whole, the constant counts once per chunk.
  const uint64_t chunks = std::max<uint64_t>(1, (n + kDeflateChunk - 1) / kDeflateChunk);
  return n + (n >> 12) + (n >> 14) + (n >> 25) + 16 * chunks;
}

// Owns one raw-deflate z_stream.
class ChunkedDeflater::Stream {
 public:
  Stream() {
    ok_ = deflateInit2(&z_, kDeflateLevel, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY) == Z_OK;
  }
  ~Stream() {
    if (ok_) deflateEnd(&z_);
  }
  Stream(const Stream&) = delete;
  Stream& operator=(const Stream&) = delete;

  bool ok() const { return ok_; }

  // Compresses `input` (at most one chunk) as a whole stream, handing the
  // output to `sink` through `buffer`.
  Status Whole(std::string_view input, std::span<char> buffer, const DeflateSink& sink) {
    deflateReset(&z_);
    z_.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(input.data()));
    z_.avail_in = static_cast<uInt>(input.size());
    int rc;
    do {
      z_.next_out = reinterpret_cast<Bytef*>(buffer.data());
      z_.avail_out = static_cast<uInt>(buffer.size());
      rc = deflate(&z_, Z_FINISH);
      if (rc != Z_OK && rc != Z_STREAM_END) return Error("zip: deflate failed");
      const size_t produced = buffer.size() - z_.avail_out;
      if (produced > 0) {
        if (Status s = sink(std::string_view(buffer.data(), produced)); !s) return s;
      }
    } while (rc != Z_STREAM_END);
    return Ok();
  }

  // Compresses one chunk primed with `window` into `out`, ending with a sync
  // flush or, when `last`, the end of the stream. Returns the bytes written,
  // or nullopt when deflate fails or `out` is too small.
  std::optional<size_t> Chunk(std::string_view window, std::string_view input, bool last,
                              std::span<char> out) {
    if (deflateReset(&z_) != Z_OK) return std::nullopt;
    if (!window.empty() && deflateSetDictionary(&z_, reinterpret_cast<const Bytef*>(window.data()),
                                                static_cast<uInt>(window.size())) != Z_OK) {
      return std::nullopt;
    }
    z_.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(input.data()));
    z_.avail_in = static_cast<uInt>(input.size());
    z_.next_out = reinterpret_cast<Bytef*>(out.data());
    z_.avail_out = static_cast<uInt>(out.size());
    const int rc = deflate(&z_, last ? Z_FINISH : Z_SYNC_FLUSH);
    // A sync flush that filled `out` may have more to say.
    const bool done = last ? rc == Z_STREAM_END : rc == Z_OK && z_.avail_out > 0;
    if (!done || z_.avail_in != 0) return std::nullopt;
    return out.size() - z_.avail_out;
  }

 private:
  z_stream z_{};
  bool ok_ = false;
};

// One chunk on its way through a worker. The calling thread fills the
// inputs, a worker the results; `done` (guarded by the workers' mutex) says
// whose turn it is.
struct ChunkedDeflater::Slot {
  std::string window;
  std::string input;
  bool last = false;
  std::string output;  // ChunkBound(kDeflateChunk) bytes
  size_t produced = 0;
  uint32_t crc = 0;
  bool failed = false;
  bool done = true;
};

// The worker threads and the queue of chunks they take from.
class ChunkedDeflater::Workers {
 public:
  Workers() = default;
  ~Workers() {
    {
      std::lock_guard lock(mutex_);
      stop_ = true;
    }
    work_.notify_all();
    for (std::thread& t : threads_) t.join();
  }
  Workers(const Workers&) = delete;
  Workers& operator=(const Workers&) = delete;

  // Starts up to `count` threads; returns how many run.
  size_t Start(unsigned count) {
    threads_.reserve(count);
    for (unsigned i = 0; i < count; ++i) {
      try {
        threads_.emplace_back([this] { Run(); });
      } catch (const std::system_error&) {
        break;  // fewer threads, or none: the caller decides
      }
    }
    return threads_.size();
  }

  void Push(Slot& slot) {
    {
      std::lock_guard lock(mutex_);
      slot.done = false;
      queue_.push_back(&slot);
    }
    work_.notify_one();
  }

  bool Done(const Slot& slot) {
    std::lock_guard lock(mutex_);
    return slot.done;
  }

  void Wait(const Slot& slot) {
    std::unique_lock lock(mutex_);
    done_.wait(lock, [&slot] { return slot.done; });
  }

 private:
  void Run() {
    Stream stream;
    for (;;) {
      Slot* slot;
      {
        std::unique_lock lock(mutex_);
        work_.wait(lock, [this] { return stop_ || !queue_.empty(); });
        if (stop_) return;
        slot = queue_.front();
        queue_.pop_front();
      }
      std::optional<size_t> produced;
      if (stream.ok()) produced = stream.Chunk(slot->window, slot->input, slot->last, slot->output);
      slot->failed = !produced.has_value();
      slot->produced = produced.value_or(0);
      slot->crc = Crc32(slot->input);
      {
        std::lock_guard lock(mutex_);
        slot->done = true;
      }
      done_.notify_all();
    }
  }

  std::mutex mutex_;
  std::condition_variable work_;  // a chunk was queued, or stop
  std::condition_variable done_;  // a chunk is done
  std::deque<Slot*> queue_;
  bool stop_ = false;
  std::vector<std::thread> threads_;
};

ChunkedDeflater::ChunkedDeflater(unsigned threads)
    : threads_(threads == 0 ? DefaultThreads() : threads), stream_(std::make_unique<Stream>()) {
  fill_.reserve(kDeflateChunk);
  window_.reserve(kWindow);
  piece_.resize(kPiece);
}

ChunkedDeflater::~ChunkedDeflater() {
  workers_.reset();  // the workers may still hold slots of an unfinished entry
}

bool ChunkedDeflater::ok() const { return stream_->ok(); }

void ChunkedDeflater::Begin() {
  while (busy_ > 0) {
    workers_->Wait(slots_[head_]);
    head_ = (head_ + 1) % slots_.size();
    --busy_;
  }
  fill_.clear();
  window_.clear();
  submitted_ = false;
  crc_ = 0;
}

Status ChunkedDeflater::Write(std::string_view data, const DeflateSink& sink) {
  while (!data.empty()) {
    // A full chunk goes out only once more data shows it is not the last.
    if (fill_.size() == kDeflateChunk) {
      if (Status s = Submit(false, sink); !s) return s;
    }
    const size_t take = std::min(data.size(), kDeflateChunk - fill_.size());
    fill_.append(data.data(), take);
    data.remove_prefix(take);
  }
  return Ok();
}

Result<uint32_t> ChunkedDeflater::End(const DeflateSink& sink) {
  if (!submitted_) {
    // One chunk at most: one plain stream, here, without a hand-off.
    if (Status s = stream_->Whole(fill_, piece_, sink); !s) return s.error();
    const uint32_t crc = Crc32(fill_);
    fill_.clear();
    return crc;
  }
  if (Status s = Submit(true, sink); !s) return s.error();
  while (busy_ > 0) {
    if (Status s = HandOutOldest(sink); !s) return s.error();
  }
  return crc_;
}

Status ChunkedDeflater::StartWorkers() {
  auto workers = std::make_unique<Workers>();
  const size_t started = workers->Start(threads_);
  if (started == 0) return Error("zip: cannot start deflate threads");
  // Two chunks per thread: one being compressed, one waiting for it.
  slots_ = std::vector<Slot>(2 * started);
  for (Slot& slot : slots_) {
    slot.window.reserve(kWindow);
    slot.input.reserve(kDeflateChunk);
    slot.output.resize(ChunkBound(kDeflateChunk));
  }
  workers_ = std::move(workers);
  return Ok();
}

Status ChunkedDeflater::Submit(bool last, const DeflateSink& sink) {
  if (!workers_) {
    if (Status s = StartWorkers(); !s) return s;
  }
  if (busy_ == slots_.size()) {
    if (Status s = HandOutOldest(sink); !s) return s;
  }
  Slot& slot = slots_[(head_ + busy_) % slots_.size()];
  slot.window.swap(window_);
  slot.input.swap(fill_);
  slot.last = last;
  window_.clear();
  if (!last) window_.assign(slot.input, slot.input.size() - kWindow, kWindow);
  fill_.clear();
  fill_.reserve(kDeflateChunk);
  workers_->Push(slot);
  ++busy_;
  submitted_ = true;
  // What is ready goes out now, so the output keeps pace with the workers.
  while (busy_ > 0 && workers_->Done(slots_[head_])) {
    if (Status s = HandOutOldest(sink); !s) return s;
  }
  return Ok();
}

Status ChunkedDeflater::HandOutOldest(const DeflateSink& sink) {
  Slot& slot = slots_[head_];
  workers_->Wait(slot);
  head_ = (head_ + 1) % slots_.size();
  --busy_;
  if (slot.failed) return Error("zip: deflate failed");
  crc_ =
      static_cast<uint32_t>(crc32_combine(crc_, slot.crc, static_cast<z_off_t>(slot.input.size())));
  return sink(std::string_view(slot.output.data(), slot.produced));
}

}  // namespace platform::zip
