// The token cache file lies in a shared temporary directory, so its bytes
// may be anything: the opener must refuse what does not verify, and the
// session text inside must decode or fail cleanly.
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "cmd/rest/decode.h"
#include "cmd/rest/encrypt.h"
#include "cmd/rest/encrypt_internal.h"
#include "cmd/rest/session.h"
#include "fuzz/check.h"
#include "platform/crypto/crypto.h"

namespace {

const platform::Secret& Key() {
  static const platform::Secret key = cmd::rest::CacheKey(platform::Secret("s3cr3t"));
  return key;
}

// The bytes as an open file, the way the cache opener reads them.
class MemoryFile {
 public:
  explicit MemoryFile(std::string_view bytes) : fd_(::memfd_create("sealed", 0)) {
    FUZZ_CHECK(fd_ >= 0);
    for (size_t done = 0; done < bytes.size();) {
      ssize_t n = ::write(fd_, bytes.data() + done, bytes.size() - done);
      FUZZ_CHECK(n > 0);
      done += static_cast<size_t>(n);
    }
    FUZZ_CHECK(::lseek(fd_, 0, SEEK_SET) == 0);
  }
  ~MemoryFile() { ::close(fd_); }
  MemoryFile(const MemoryFile&) = delete;
  MemoryFile& operator=(const MemoryFile&) = delete;
  int fd() const { return fd_; }

 private:
  int fd_;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  const std::string& key = Key().reveal();

  // As a cache file: random bytes never verify under the key.
  auto opened = platform::crypto::OpenAesGcm(key, bytes);
  MemoryFile file(bytes);
  auto decrypted = cmd::rest::decrypt(Key(), file.fd());
  FUZZ_CHECK(opened.ok() == decrypted.ok());
  if (size < 12) FUZZ_CHECK(!opened.ok() && opened.error().message() == "ciphertext too short");

  // As a plain text: sealing and opening give it back unchanged.
  auto sealed = platform::crypto::SealAesGcm(key, bytes);
  FUZZ_CHECK(sealed.ok());
  FUZZ_CHECK(sealed->size() == size + 28);
  auto back = platform::crypto::OpenAesGcm(key, *sealed);
  FUZZ_CHECK(back.ok() && *back == bytes);

  // As the session text the cache holds.
  cmd::rest::NimbSession session;
  session.BaseURL = "http://127.0.0.1/api";
  (void)cmd::rest::decodeSession(bytes, session);
  return 0;
}
