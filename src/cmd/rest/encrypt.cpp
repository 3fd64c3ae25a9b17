// The sealed token cache file: nonce (12 bytes) | AES-256-GCM ciphertext |
// tag (16 bytes), under a key made of the 32 lower-case hex digits of the MD5
// of the client secret (the digits themselves are the key bytes).
#include "cmd/rest/encrypt.h"

#include "cmd/rest/encrypt_internal.h"
#include "platform/crypto/crypto.h"
#include "platform/fs/fs.h"
#include "platform/log/log.h"

namespace cmd::rest {

platform::Secret CacheKey(const platform::Secret& client_secret) {
  return platform::Secret(platform::crypto::Md5Hex(client_secret.reveal()));
}

platform::Status encrypt(const platform::Secret& plain, const platform::Secret& key, int fd) {
  auto sealed = platform::crypto::SealAesGcm(key.reveal(), plain.reveal());
  if (!sealed) return sealed.error();
  // One write of the whole sealed text; its outcome is not reported.
  (void)platform::fs::WriteAll(fd, *sealed);
  return platform::Ok();
}

platform::Result<platform::Secret> decrypt(const platform::Secret& key, int fd) {
  auto data = platform::fs::ReadAll(fd);
  if (!data) return data.error();
  platform::log::Debug("reading " + std::to_string(data->size()) + " bytes");
  auto plain = platform::crypto::OpenAesGcm(key.reveal(), *data);
  if (!plain) return plain.error();
  platform::Secret text(std::move(*plain));
  platform::log::Debug("decrypted text: " + std::string(text.masked()));
  return text;
}

}  // namespace cmd::rest
