// The token cache's cipher (AES-256-GCM) in a fresh process, through
// OpenSSL's direct AES and GCM functions or through EVP.
//
//   seal MODE [curl [tls]]
//
// open-direct, open-evp: open a cached session (a run with a valid token);
// seal-direct, seal-evp: a random nonce, one seal and one open (a run that
// renews its token); base: nothing; rand: the random nonce alone; check:
// both interfaces seal to the same bytes and open each other's. "curl" runs
// curl_global_init(CURL_GLOBAL_DEFAULT) first, which initialises OpenSSL and
// loads its configuration file, as every command that sends a request does.
// "tls" then makes one TLS client context after the cipher, as an https://
// request does. With SEAL_PRINT_US=1 it prints the time spent after "curl".
#define OPENSSL_SUPPRESS_DEPRECATED

#include <curl/curl.h>
#include <openssl/aes.h>
#include <openssl/evp.h>
#include <openssl/modes.h>
#include <openssl/rand.h>
#include <openssl/ssl.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

constexpr char kUsage[] =
    "usage: seal open-direct|open-evp|seal-direct|seal-evp|base|rand|check [curl [tls]]\n";
constexpr size_t kNonce = 12;
constexpr size_t kTag = 16;

const unsigned char* U(const std::string& s) {
  return reinterpret_cast<const unsigned char*>(s.data());
}
unsigned char* U(std::string& s) { return reinterpret_cast<unsigned char*>(s.data()); }

std::string SealDirect(const std::string& key, const std::string& nonce, const std::string& plain) {
  AES_KEY aes;
  AES_set_encrypt_key(U(key), 256, &aes);
  GCM128_CONTEXT* gcm = CRYPTO_gcm128_new(&aes, reinterpret_cast<block128_f>(AES_encrypt));
  CRYPTO_gcm128_setiv(gcm, U(nonce), kNonce);
  std::string out = nonce;
  out.resize(kNonce + plain.size() + kTag);
  CRYPTO_gcm128_encrypt(gcm, U(plain), U(out) + kNonce, plain.size());
  CRYPTO_gcm128_tag(gcm, U(out) + kNonce + plain.size(), kTag);
  CRYPTO_gcm128_release(gcm);
  return out;
}

bool OpenDirect(const std::string& key, const std::string& sealed, std::string& plain) {
  AES_KEY aes;
  AES_set_encrypt_key(U(key), 256, &aes);
  GCM128_CONTEXT* gcm = CRYPTO_gcm128_new(&aes, reinterpret_cast<block128_f>(AES_encrypt));
  CRYPTO_gcm128_setiv(gcm, U(sealed), kNonce);
  const size_t n = sealed.size() - kNonce - kTag;
  plain.resize(n);
  bool ok = CRYPTO_gcm128_decrypt(gcm, U(sealed) + kNonce, U(plain), n) == 0 &&
            CRYPTO_gcm128_finish(gcm, U(sealed) + kNonce + n, kTag) == 0;
  CRYPTO_gcm128_release(gcm);
  return ok;
}

std::string SealEvp(const std::string& key, const std::string& nonce, const std::string& plain) {
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  EVP_EncryptInit_ex(ctx, EVP_aes_256_gcm(), nullptr, U(key), U(nonce));
  std::string out = nonce;
  out.resize(kNonce + plain.size() + kTag);
  int len = 0;
  EVP_EncryptUpdate(ctx, U(out) + kNonce, &len, U(plain), static_cast<int>(plain.size()));
  EVP_EncryptFinal_ex(ctx, U(out) + kNonce + len, &len);
  EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_GET_TAG, kTag, U(out) + kNonce + plain.size());
  EVP_CIPHER_CTX_free(ctx);
  return out;
}

bool OpenEvp(const std::string& key, const std::string& sealed, std::string& plain) {
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  EVP_DecryptInit_ex(ctx, EVP_aes_256_gcm(), nullptr, U(key), U(sealed));
  const size_t n = sealed.size() - kNonce - kTag;
  plain.resize(n);
  std::string tag = sealed.substr(kNonce + n);
  int len = 0;
  EVP_DecryptUpdate(ctx, U(plain), &len, U(sealed) + kNonce, static_cast<int>(n));
  EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_SET_TAG, kTag, U(tag));
  bool ok = EVP_DecryptFinal_ex(ctx, U(plain) + len, &len) == 1;
  EVP_CIPHER_CTX_free(ctx);
  return ok;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string mode = argc > 1 ? argv[1] : "";
  if (argc > 2 && std::strcmp(argv[2], "curl") == 0) curl_global_init(CURL_GLOBAL_DEFAULT);
  const auto start = std::chrono::steady_clock::now();
  const std::string key(32, 'k');
  const std::string plain(600, 't');  // about one cached session
  std::string nonce(kNonce, 'n');
  std::string opened;
  // The sealed text of a cached session, made without OpenSSL's library
  // context (the direct functions keep no state), as read from the cache.
  const std::string cached = SealDirect(key, nonce, plain);
  const bool seal = mode.rfind("seal-", 0) == 0;
  if (seal || mode == "rand") {
    if (RAND_bytes(U(nonce), kNonce) != 1) return 2;
  }
  if (mode == "open-direct" || mode == "seal-direct") {
    const std::string sealed = seal ? SealDirect(key, nonce, plain) : cached;
    if (!OpenDirect(key, sealed, opened) || opened != plain) return 1;
  } else if (mode == "open-evp" || mode == "seal-evp") {
    const std::string sealed = seal ? SealEvp(key, nonce, plain) : cached;
    if (!OpenEvp(key, sealed, opened) || opened != plain) return 1;
  } else if (mode == "check") {  // both seal to the same bytes and open each other's
    const std::string sealed = SealEvp(key, nonce, plain);
    if (sealed != cached) return 3;
    if (!OpenDirect(key, sealed, opened) || !OpenEvp(key, sealed, opened)) return 1;
  } else if (mode != "base" && mode != "rand") {
    std::fputs(kUsage, stderr);
    return 2;
  }
  // What curl does first for an https:// request: a TLS context, which
  // fetches the TLS ciphers (AES-256-GCM among them) through EVP.
  if (argc > 3 && std::strcmp(argv[3], "tls") == 0) SSL_CTX_free(SSL_CTX_new(TLS_client_method()));
  // SEAL_PRINT_US=1: the microseconds spent after the set-up, on stdout.
  if (const char* print = std::getenv("SEAL_PRINT_US"); print != nullptr && *print == '1') {
    const auto spent = std::chrono::steady_clock::now() - start;
    std::printf("%.1f\n", std::chrono::duration<double, std::micro>(spent).count());
  }
  return 0;
}
