/*
 * Checks the digests, the random source and the AES-256-GCM pair SealAesGcm and OpenAesGcm against
 * fixed vectors, round trips and damaged input. The sealed form is 12 bytes of nonce, the
 * ciphertext and 16 bytes of tag, and the sizes and cut points used below come from that layout.
 * Failure tests also compare the message, because input shorter than a nonce is reported
 * differently from input that does not verify.
 */
#include "platform/crypto/crypto.h"

#include <gtest/gtest.h>

#include <set>

namespace platform::crypto {
namespace {

// Exactly 32 bytes, the one size CheckKeySize accepts.
const std::string kKey(32, 'k');

// Turns each pair of hex digits into one byte. An odd last digit is dropped, and std::stoi throws
// on a pair that does not start with a hex digit.
std::string FromHex(std::string_view hex) {
  std::string out;
  for (size_t i = 0; i + 1 < hex.size(); i += 2) {
    out.push_back(static_cast<char>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16)));
  }
  return out;
}

TEST(DigestTest, KnownVectors) {
  EXPECT_EQ(Md5Hex(""), "d41d8cd98f00b204e9800998ecf8427e");
  EXPECT_EQ(Md5Hex("abc"), "900150983cd24fb0d6963f7d28e17f72");
  EXPECT_EQ(Sha1Hex("abc"), "a9993e364706816aba3e25717850c26c9cd0d89d");
  EXPECT_EQ(Sha1Hex(std::string("a\0b", 3)), Sha1Hex(std::string("a\0b", 3)));
  EXPECT_NE(Sha1Hex(std::string("a\0b", 3)), Sha1Hex("a"));  // embedded NUL counts
}

TEST(RandomBytesTest, GivesRequestedCountAndVaries) {
  std::set<std::string> seen;
  for (int i = 0; i < 8; ++i) {
    auto bytes = RandomBytes(12);
    ASSERT_TRUE(bytes);
    EXPECT_EQ(bytes->size(), 12u);
    seen.insert(*bytes);
  }
  EXPECT_EQ(seen.size(), 8u);
}

// AES-256-GCM with an all-zero key and nonce over 16 zero bytes (a published
// test vector): proves the layout is nonce | ciphertext | tag.
TEST(AesGcmTest, OpensKnownVectorInOurLayout) {
  std::string key(32, '\0');
  // 12 + 16 + 16 = 44 bytes: opening takes the last 16 as the tag and what lies between as
  // ciphertext.
  std::string sealed = std::string(12, '\0') + FromHex("cea7403d4d606b6e074ec5d3baf39d18") +
                       FromHex("d0d1c8a799996bf0265b98b5d48ab919");
  auto plain = OpenAesGcm(key, sealed);
  ASSERT_TRUE(plain) << plain.error().message();
  EXPECT_EQ(*plain, std::string(16, '\0'));
}

TEST(AesGcmTest, SealsWithFreshNonceAndOpens) {
  for (std::string_view text : {std::string_view(""), std::string_view("{\"token\":\"abc\"}")}) {
    auto a = SealAesGcm(kKey, text);
    auto b = SealAesGcm(kKey, text);
    ASSERT_TRUE(a && b);
    // Nonce and tag add 12 + 16 = 28 bytes, so even an empty text seals to 28.
    EXPECT_EQ(a->size(), text.size() + 28);
    // A nonce used twice under one key breaks GCM's protection, so equal texts must still get
    // different nonces.
    EXPECT_NE(a->substr(0, 12), b->substr(0, 12));
    EXPECT_NE(*a, *b);
    for (const std::string* sealed : {&*a, &*b}) {
      auto plain = OpenAesGcm(kKey, *sealed);
      ASSERT_TRUE(plain) << plain.error().message();
      EXPECT_EQ(*plain, text);
    }
  }
}

TEST(AesGcmTest, OpeningFailures) {
  auto sealed = SealAesGcm(kKey, "cached session text");
  ASSERT_TRUE(sealed);
  struct Case {
    const char* name;
    std::string key;
    std::string data;
    const char* want;
  };
  // The text has 19 bytes, so the sealed form has 47. Cutting or adding a byte moves the window
  // read as the tag: with 46 bytes it starts at offset 30 instead of 31. From 12 to 27 bytes the
  // call fails before any decryption.
  const Case cases[] = {
      {"empty", kKey, "", "ciphertext too short"},
      {"11 bytes", kKey, sealed->substr(0, 11), "ciphertext too short"},
      {"nonce only", kKey, sealed->substr(0, 12), "cipher: message authentication failed"},
      {"27 bytes", kKey, sealed->substr(0, 27), "cipher: message authentication failed"},
      {"truncated tag", kKey, sealed->substr(0, sealed->size() - 1),
       "cipher: message authentication failed"},
      {"appended byte", kKey, *sealed + "x", "cipher: message authentication failed"},
      {"other key", std::string(32, 'K'), *sealed, "cipher: message authentication failed"},
  };
  for (const Case& c : cases) {
    auto plain = OpenAesGcm(c.key, c.data);
    ASSERT_FALSE(plain) << c.name;
    EXPECT_EQ(plain.error().message(), c.want) << c.name;
  }
}

// The 24-byte text seals to 52 bytes, so 416 flips cover nonce, ciphertext and tag alike.
TEST(AesGcmTest, AnySingleBitFlipFails) {
  auto sealed = SealAesGcm(kKey, "a token worth protecting");
  ASSERT_TRUE(sealed);
  for (size_t byte = 0; byte < sealed->size(); ++byte) {
    for (int bit = 0; bit < 8; ++bit) {
      // A new copy each time keeps the damage to a single bit.
      std::string damaged = *sealed;
      damaged[byte] = static_cast<char>(damaged[byte] ^ (1 << bit));
      auto plain = OpenAesGcm(kKey, damaged);
      ASSERT_FALSE(plain) << "byte " << byte << " bit " << bit;
      ASSERT_EQ(plain.error().message(), "cipher: message authentication failed");
    }
  }
}

TEST(AesGcmTest, RejectsKeyOfWrongSize) {
  EXPECT_FALSE(SealAesGcm("short", "x"));
  // 40 bytes are enough for nonce and tag, so the length of the data is not what is refused.
  EXPECT_FALSE(OpenAesGcm("short", std::string(40, 'x')));
}

}  // namespace
}  // namespace platform::crypto
