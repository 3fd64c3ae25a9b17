#include "cmd/rest/fanout.h"

#include <utility>

#include "cmd/rest/httpwrapper.h"
#include "cmd/rest/transport_internal.h"

namespace cmd::rest {

Fanout::Fanout(const NimbSession& session)
    : session_(session),
      client_(std::make_unique<Client>(&session, session.Http,
                                       RunOptions{TraceOrder::WhenEnded, std::nullopt})) {}

Fanout::~Fanout() = default;

void Fanout::Get(const std::string& url, Done done) {
  client_->Add(CommandRequest("GET", url),
               [this, done = std::move(done)](platform::Result<platform::http::Response> ended) {
                 done(CommandAnswer("GET", std::move(ended), session_));
               });
}

void Fanout::Run() { client_->Run(); }

}  // namespace cmd::rest
