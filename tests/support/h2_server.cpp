/*
 * Speaks just enough HTTP/2 over TLS to give each request a scripted outcome. The Acceptor runs
 * Serve on a thread per connection; Serve does the handshake, acknowledges SETTINGS and PING, and
 * asks the script for a reply at each HEADERS frame, which it turns into raw frames. The serving
 * threads share the TLS context, the script and the request counter, so a script can be called
 * from several threads at once.
 */
#include "tests/support/h2_server.h"

#include <openssl/ssl.h>
#include <sys/socket.h>

#include <stdexcept>

namespace testsupport {
namespace {

// Numbers from the HTTP/2 standard. A flag's meaning depends on the frame type, which is why
// END_STREAM and ACK can both be 1.
constexpr uint8_t kData = 0, kHeaders = 1, kRstStream = 3, kSettings = 4, kPing = 6, kGoAway = 7;
constexpr uint8_t kEndStream = 1, kAck = 1, kEndHeaders = 4;

// Puts the 9-byte header before the payload: 24 bits of length, type, flags, 32 bits of stream,
// high byte first. A 4-byte RST_STREAM on stream 1 starts 00 00 04 03 00 00 00 00 01.
std::string Frame(uint8_t type, uint8_t flags, uint32_t stream, const std::string& payload) {
  std::string f;
  const size_t n = payload.size();
  f += static_cast<char>(n >> 16);
  f += static_cast<char>(n >> 8);
  f += static_cast<char>(n);
  f += static_cast<char>(type);
  f += static_cast<char>(flags);
  for (int shift : {24, 16, 8, 0}) f += static_cast<char>((stream >> shift) & 0xff);
  return f + payload;
}

std::string U32(uint32_t v) {
  std::string s;
  for (int shift : {24, 16, 8, 0}) s += static_cast<char>((v >> shift) & 0xff);
  return s;
}

// HPACK: ":status: 200" from the static table, and for a cut body
// "content-length: 64" as a literal with the table's name (index 28).
std::string Status200(bool promise64) {
  std::string block = "\x88";
  // Index 28 does not fit the 4-bit prefix: 0x0f fills it with 15 and 0x0d adds 13. 0x02 is the
  // value's length. "64" stands apart because its digits would otherwise be read as part of the
  // \x02 escape.
  if (promise64) block += std::string("\x0f\x0d\x02") + "64";
  return block;
}

// Loops because SSL_read may return less than asked. A length of 0 succeeds without reading, as
// frames with no payload need.
bool ReadExact(SSL* ssl, std::string& out, size_t n) {
  out.resize(n);
  size_t got = 0;
  while (got < n) {
    int r = SSL_read(ssl, out.data() + got, static_cast<int>(n - got));
    if (r <= 0) return false;
    got += static_cast<size_t>(r);
  }
  return true;
}

bool Write(SSL* ssl, const std::string& bytes) {
  return SSL_write(ssl, bytes.data(), static_cast<int>(bytes.size())) ==
         static_cast<int>(bytes.size());
}

int SelectH2(SSL*, const unsigned char** out, unsigned char* outlen, const unsigned char* in,
             unsigned int inlen, void*) {
  // The ALPN list format, each name after its length. It is static because the chosen pointer
  // refers into it and is used after the callback returns.
  static const unsigned char kH2[] = {2, 'h', '2'};
  unsigned char* chosen = nullptr;
  if (SSL_select_next_proto(&chosen, outlen, kH2, sizeof kH2, in, inlen) !=
      OPENSSL_NPN_NEGOTIATED) {
    return SSL_TLSEXT_ERR_ALERT_FATAL;
  }
  *out = chosen;
  return SSL_TLSEXT_ERR_OK;
}

}  // namespace

H2Server::H2Server(const TestCertificates& certs, Script script) : script_(std::move(script)) {
  SSL_CTX* ctx = SSL_CTX_new(TLS_server_method());
  if (ctx == nullptr) throw std::runtime_error("SSL_CTX_new failed");
  ctx_ = ctx;
  SSL_CTX_set_min_proto_version(ctx, TLS1_2_VERSION);
  if (SSL_CTX_use_certificate_chain_file(ctx, certs.cert().c_str()) != 1 ||
      SSL_CTX_use_PrivateKey_file(ctx, certs.key().c_str(), SSL_FILETYPE_PEM) != 1) {
    // No destructor runs after this throw, so the context is freed here.
    SSL_CTX_free(ctx);
    throw std::runtime_error("cannot load the test certificate");
  }
  SSL_CTX_set_alpn_select_cb(ctx, &SelectH2, nullptr);
  acceptor_ = std::make_unique<Acceptor>([this](int fd, int) { Serve(fd); });
}

H2Server::~H2Server() {
  stop_ = true;
  // Joins the serving threads, which use the context, before it is freed.
  acceptor_.reset();
  SSL_CTX_free(static_cast<SSL_CTX*>(ctx_));
}

std::string H2Server::url() const {
  return "https://127.0.0.1:" + std::to_string(acceptor_->port());
}

void H2Server::Serve(int fd) {
  SSL* ssl = SSL_new(static_cast<SSL_CTX*>(ctx_));
  if (ssl == nullptr) return;
  SSL_set_fd(ssl, fd);
  std::string preface;
  // The client's 24-byte preface is consumed but not compared; the server's own SETTINGS must be
  // the first frame it sends.
  bool open =
      SSL_accept(ssl) == 1 && ReadExact(ssl, preface, 24) && Write(ssl, Frame(kSettings, 0, 0, ""));
  for (int frames = 0; open && frames < 10000 && !stop_; ++frames) {
    std::string head, payload;
    if (!ReadExact(ssl, head, 9)) break;
    const size_t length = (static_cast<uint8_t>(head[0]) << 16) |
                          (static_cast<uint8_t>(head[1]) << 8) | static_cast<uint8_t>(head[2]);
    const uint8_t type = static_cast<uint8_t>(head[3]);
    const uint8_t flags = static_cast<uint8_t>(head[4]);
    uint32_t stream = 0;
    for (int i = 5; i < 9; ++i) stream = (stream << 8) | static_cast<uint8_t>(head[i]);
    // The top bit is reserved and not part of the stream number.
    stream &= 0x7fffffff;
    if (!ReadExact(ssl, payload, length)) break;
    // Only a frame without ACK is answered; an acknowledgement falls through and is skipped with
    // the other types.
    if (type == kSettings && (flags & kAck) == 0) {
      open = Write(ssl, Frame(kSettings, kAck, 0, ""));
      continue;
    }
    if (type == kPing && (flags & kAck) == 0) {
      open = Write(ssl, Frame(kPing, kAck, 0, payload));
      continue;
    }
    if (type == kGoAway) break;
    if (type != kHeaders) continue;  // request bodies, window updates, priorities
    const H2Reply reply = script_(requests_++);
    switch (reply.kind) {
      case H2Reply::Kind::Answer:
        open = Write(ssl, Frame(kHeaders, kEndHeaders, stream, Status200(false)) +
                              Frame(kData, kEndStream, stream, reply.body));
        break;
      case H2Reply::Kind::Reset:
        open = Write(ssl, Frame(kRstStream, 0, stream, U32(reply.error_code)));
        break;
      case H2Reply::Kind::CutBody:
        // Neither of the first two frames carries END_STREAM, so the stream is still open when the
        // reset cuts it.
        open = Write(ssl, Frame(kHeaders, kEndHeaders, stream, Status200(true)) +
                              Frame(kData, 0, stream, "{\"cut\": ") +
                              Frame(kRstStream, 0, stream, U32(reply.error_code)));
        break;
      case H2Reply::Kind::GoAwayClose:
        (void)Write(ssl, Frame(kGoAway, 0, 0, U32(stream) + U32(reply.error_code)));
        open = false;
        break;
      case H2Reply::Kind::BadFrame:
        (void)Write(ssl, Frame(kData, 0, 0, "x"));
        // Until the client gives up on the connection.
        std::string rest;
        // Also ends when the Acceptor's destructor shuts the socket down.
        while (ReadExact(ssl, rest, 1)) {
        }
        open = false;
        break;
    }
  }
  SSL_shutdown(ssl);
  SSL_free(ssl);
  // The Acceptor closes the descriptor only on destruction; this tells the client now that the
  // connection is over.
  shutdown(fd, SHUT_RDWR);
}

}  // namespace testsupport
