// Sealed layout: nonce (12 bytes) | AES-256-GCM ciphertext (n) | tag (16),
// no additional authenticated data. Anything that does not verify under the
// key (altered bytes, another key, fewer than 16 bytes after the nonce) fails
// with one authentication error and yields no text.
//
// The digests and the cipher use OpenSSL's direct implementations (MD5, SHA1,
// the AES block cipher in OpenSSL's GCM mode) rather than the EVP interface:
// OpenSSL 3 looks every EVP algorithm up in its provider store on first use,
// which costs about six million instructions per command - more than a
// quarter of an authenticated call - for algorithms that never vary here.
// The direct functions are deprecated for new code in OpenSSL 3 but remain
// part of its interface; random bytes still come from RAND_bytes.
// bench/crypto_bench measures both interfaces.
#define OPENSSL_SUPPRESS_DEPRECATED

#include "platform/crypto/crypto.h"

#include <openssl/aes.h>
#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/md5.h>
#include <openssl/modes.h>
#include <openssl/rand.h>
#include <openssl/sha.h>

#include <memory>

namespace platform::crypto {
namespace {

constexpr size_t kNonceSize = 12;
constexpr size_t kTagSize = 16;
constexpr size_t kKeySize = 32;
constexpr std::string_view kAuthError = "cipher: message authentication failed";

// The text of OpenSSL's most recent error, or `fallback` when it left none.
std::string OpenSslError(std::string_view what) {
  unsigned long code = ERR_get_error();
  ERR_clear_error();
  std::string text(what);
  if (code != 0) {
    char buf[256];
    ERR_error_string_n(code, buf, sizeof buf);
    text += ": ";
    text += buf;
  }
  return text;
}

std::string Hex(const unsigned char* data, size_t size) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(size * 2);
  for (size_t i = 0; i < size; ++i) {
    out.push_back(kDigits[data[i] >> 4]);
    out.push_back(kDigits[data[i] & 0x0f]);
  }
  return out;
}

const unsigned char* Bytes(std::string_view s) {
  return reinterpret_cast<const unsigned char*>(s.data());
}

Status CheckKeySize(std::string_view key) {
  if (key.size() == kKeySize) return Ok();
  return Error("crypto/aes: invalid key size " + std::to_string(key.size()));
}

// AES-256 in GCM mode with a 12-byte nonce; the expanded key is wiped when
// the context goes.
class Gcm {
 public:
  static Result<std::unique_ptr<Gcm>> New(std::string_view key, std::string_view nonce) {
    if (Status valid = CheckKeySize(key); !valid) return valid.error();
    auto gcm = std::unique_ptr<Gcm>(new Gcm);
    if (AES_set_encrypt_key(Bytes(key), kKeySize * 8, &gcm->key_) != 0) {
      return Error(OpenSslError("cipher set-up failed"));
    }
    gcm->mode_ = CRYPTO_gcm128_new(&gcm->key_, reinterpret_cast<block128_f>(AES_encrypt));
    if (gcm->mode_ == nullptr) return Error(OpenSslError("cipher set-up failed"));
    CRYPTO_gcm128_setiv(gcm->mode_, Bytes(nonce), nonce.size());
    return gcm;
  }
  ~Gcm() {
    if (mode_ != nullptr) CRYPTO_gcm128_release(mode_);
    OPENSSL_cleanse(&key_, sizeof key_);
  }
  Gcm(const Gcm&) = delete;
  Gcm& operator=(const Gcm&) = delete;

  GCM128_CONTEXT* mode() { return mode_; }

 private:
  Gcm() = default;
  AES_KEY key_{};
  GCM128_CONTEXT* mode_ = nullptr;
};

}  // namespace

// Not the one-shot MD5() and SHA1(): in OpenSSL 3 those go through the EVP
// interface and look the algorithm up on every call (about 9,000
// instructions each, for a flow ID worked out per flow).
std::string Md5Hex(std::string_view data) {
  unsigned char digest[MD5_DIGEST_LENGTH];
  MD5_CTX context;
  MD5_Init(&context);
  MD5_Update(&context, data.data(), data.size());
  MD5_Final(digest, &context);
  return Hex(digest, sizeof digest);
}

std::string Sha1Hex(std::string_view data) {
  unsigned char digest[SHA_DIGEST_LENGTH];
  SHA_CTX context;
  SHA1_Init(&context);
  SHA1_Update(&context, data.data(), data.size());
  SHA1_Final(digest, &context);
  return Hex(digest, sizeof digest);
}

Result<std::string> RandomBytes(size_t count) {
  std::string out(count, '\0');
  if (count > 0 &&
      RAND_bytes(reinterpret_cast<unsigned char*>(out.data()), static_cast<int>(count)) != 1) {
    return Error(OpenSslError("random source failed"));
  }
  return out;
}

Result<std::string> SealAesGcm(std::string_view key, std::string_view plain) {
  Result<std::string> nonce = RandomBytes(kNonceSize);
  if (!nonce) return nonce.error();
  auto gcm = Gcm::New(key, *nonce);
  if (!gcm) return gcm.error();
  std::string out = *nonce;
  out.resize(kNonceSize + plain.size() + kTagSize);
  auto* cipher = reinterpret_cast<unsigned char*>(out.data()) + kNonceSize;
  if (CRYPTO_gcm128_encrypt((*gcm)->mode(), Bytes(plain), cipher, plain.size()) != 0) {
    return Error("encryption failed");
  }
  CRYPTO_gcm128_tag((*gcm)->mode(), cipher + plain.size(), kTagSize);
  return out;
}

Result<std::string> OpenAesGcm(std::string_view key, std::string_view sealed) {
  if (Status valid = CheckKeySize(key); !valid) return valid.error();
  if (sealed.size() < kNonceSize) return Error("ciphertext too short");
  if (sealed.size() < kNonceSize + kTagSize) return Error(std::string(kAuthError));
  std::string_view nonce = sealed.substr(0, kNonceSize);
  std::string_view cipher = sealed.substr(kNonceSize, sealed.size() - kNonceSize - kTagSize);
  std::string_view tag = sealed.substr(sealed.size() - kTagSize);
  auto gcm = Gcm::New(key, nonce);
  if (!gcm) return gcm.error();
  std::string plain(cipher.size(), '\0');
  auto* out = reinterpret_cast<unsigned char*>(plain.data());
  // finish compares the tags in constant time; 0 means they match.
  if (CRYPTO_gcm128_decrypt((*gcm)->mode(), Bytes(cipher), out, cipher.size()) != 0 ||
      CRYPTO_gcm128_finish((*gcm)->mode(), Bytes(tag), kTagSize) != 0) {
    // The unverified text must not leave this function.
    OPENSSL_cleanse(plain.data(), plain.size());
    return Error(std::string(kAuthError));
  }
  return plain;
}

}  // namespace platform::crypto
