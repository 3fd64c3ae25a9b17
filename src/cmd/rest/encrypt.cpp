// The sealed token cache file: nonce (12 bytes) | AES-256-GCM ciphertext |
// tag (16 bytes), under a key made of the 32 lower-case hex digits of the MD5
// of the client secret (the digits themselves are the key bytes).
#include "cmd/rest/encrypt.h"

#include "cmd/config/config.h"
#include "cmd/rest/encrypt_internal.h"
#include "platform/crypto/crypto.h"
#include "platform/fs/fs.h"
#include "platform/log/log.h"

namespace cmd::rest {
namespace {

// The key is made from the configured client secret the first time it is
// needed: commands that never open the cache (version, help) do not pay for
// the digest at start-up.
struct KeyState {
  platform::Secret key;
  bool derived = false;
};

KeyState& KeyStorage() {
  static KeyState state;
  return state;
}

}  // namespace

platform::Secret createEncryptKey(const platform::Secret& client_secret) {
  return platform::Secret(platform::crypto::Md5Hex(client_secret.reveal()));
}

void InitEncryptKey() { KeyStorage() = KeyState{}; }

const platform::Secret& EncryptKey() {
  KeyState& state = KeyStorage();
  if (!state.derived) {
    state.key = createEncryptKey(config::Config().Auth.ClientSecret);
    state.derived = true;
  }
  return state.key;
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
