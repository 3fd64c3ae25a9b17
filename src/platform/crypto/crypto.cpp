// Sealed layout: nonce (12 bytes) | AES-256-GCM ciphertext (n) | tag (16),
// no additional authenticated data. Anything that does not verify under the
// key (altered bytes, another key, fewer than 16 bytes after the nonce) fails
// with one authentication error and yields no text.
#include "platform/crypto/crypto.h"

#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <memory>

namespace platform::crypto {
namespace {

constexpr size_t kNonceSize = 12;
constexpr size_t kTagSize = 16;
constexpr size_t kKeySize = 32;
constexpr std::string_view kAuthError = "cipher: message authentication failed";

struct CipherCtxFree {
  void operator()(EVP_CIPHER_CTX* ctx) const { EVP_CIPHER_CTX_free(ctx); }
};
using CipherCtx = std::unique_ptr<EVP_CIPHER_CTX, CipherCtxFree>;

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

std::string DigestHex(const EVP_MD* md, std::string_view data) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  if (EVP_Digest(data.data(), data.size(), digest, &size, md, nullptr) != 1) return "";
  return Hex(digest, size);
}

// A context set up for AES-256-GCM with a 12-byte nonce; key and nonce are
// given by the caller's next Init call.
Result<CipherCtx> NewGcm(std::string_view key, bool encrypt) {
  if (key.size() != kKeySize) {
    return Error("crypto/aes: invalid key size " + std::to_string(key.size()));
  }
  CipherCtx ctx(EVP_CIPHER_CTX_new());
  if (!ctx) return Error(OpenSslError("cipher set-up failed"));
  int ok = encrypt ? EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr)
                   : EVP_DecryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr);
  if (ok != 1 || EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, kNonceSize, nullptr) != 1) {
    return Error(OpenSslError("cipher set-up failed"));
  }
  return ctx;
}

const unsigned char* Bytes(std::string_view s) {
  return reinterpret_cast<const unsigned char*>(s.data());
}

}  // namespace

std::string Md5Hex(std::string_view data) { return DigestHex(EVP_md5(), data); }
std::string Sha1Hex(std::string_view data) { return DigestHex(EVP_sha1(), data); }

Result<std::string> RandomBytes(size_t count) {
  std::string out(count, '\0');
  if (count > 0 &&
      RAND_bytes(reinterpret_cast<unsigned char*>(out.data()), static_cast<int>(count)) != 1) {
    return Error(OpenSslError("random source failed"));
  }
  return out;
}

Result<std::string> SealAesGcm(std::string_view key, std::string_view plain) {
  Result<CipherCtx> ctx = NewGcm(key, true);
  if (!ctx) return ctx.error();
  Result<std::string> nonce = RandomBytes(kNonceSize);
  if (!nonce) return nonce.error();
  if (EVP_EncryptInit_ex(ctx->get(), nullptr, nullptr, Bytes(key), Bytes(*nonce)) != 1) {
    return Error(OpenSslError("cipher set-up failed"));
  }
  std::string out = *nonce;
  out.resize(kNonceSize + plain.size() + kTagSize);
  auto* cipher = reinterpret_cast<unsigned char*>(out.data()) + kNonceSize;
  int written = 0;
  if (!plain.empty() && EVP_EncryptUpdate(ctx->get(), cipher, &written, Bytes(plain),
                                          static_cast<int>(plain.size())) != 1) {
    return Error(OpenSslError("encryption failed"));
  }
  int final_written = 0;
  if (EVP_EncryptFinal_ex(ctx->get(), cipher + written, &final_written) != 1 ||
      static_cast<size_t>(written + final_written) != plain.size() ||
      EVP_CIPHER_CTX_ctrl(ctx->get(), EVP_CTRL_GCM_GET_TAG, kTagSize, cipher + plain.size()) != 1) {
    return Error(OpenSslError("encryption failed"));
  }
  return out;
}

Result<std::string> OpenAesGcm(std::string_view key, std::string_view sealed) {
  Result<CipherCtx> ctx = NewGcm(key, false);
  if (!ctx) return ctx.error();
  if (sealed.size() < kNonceSize) return Error("ciphertext too short");
  if (sealed.size() < kNonceSize + kTagSize) return Error(std::string(kAuthError));
  std::string_view nonce = sealed.substr(0, kNonceSize);
  std::string_view cipher = sealed.substr(kNonceSize, sealed.size() - kNonceSize - kTagSize);
  std::string tag(sealed.substr(sealed.size() - kTagSize));
  if (EVP_DecryptInit_ex(ctx->get(), nullptr, nullptr, Bytes(key), Bytes(nonce)) != 1) {
    return Error(OpenSslError("cipher set-up failed"));
  }
  std::string plain(cipher.size(), '\0');
  auto* out = reinterpret_cast<unsigned char*>(plain.data());
  int written = 0;
  if (!cipher.empty() && EVP_DecryptUpdate(ctx->get(), out, &written, Bytes(cipher),
                                           static_cast<int>(cipher.size())) != 1) {
    ERR_clear_error();
    return Error(std::string(kAuthError));
  }
  int final_written = 0;
  if (EVP_CIPHER_CTX_ctrl(ctx->get(), EVP_CTRL_GCM_SET_TAG, kTagSize, tag.data()) != 1 ||
      EVP_DecryptFinal_ex(ctx->get(), out + written, &final_written) != 1) {
    ERR_clear_error();
    // The unverified text must not leave this function.
    OPENSSL_cleanse(plain.data(), plain.size());
    return Error(std::string(kAuthError));
  }
  return plain;
}

}  // namespace platform::crypto
