/*
 * Queues operations without a payload on one Client, and passes each ended request through
 * OperationAnswer before the caller's callback sees the result.
 */
#include "cmd/rest/fanout.h"

#include <utility>

#include "cmd/rest/httpwrapper_internal.h"
#include "cmd/rest/transport_internal.h"

namespace cmd::rest {

Fanout::Fanout(const NimbSession& session)
    : session_(session),
      client_(std::make_unique<Client>(&session, session.Http,
                                       RunOptions{TraceOrder::WhenEnded, std::nullopt})) {}

// Defined here because the header only declares Client, and unique_ptr needs the complete type to
// delete it.
Fanout::~Fanout() = default;

void Fanout::Call(const Operation& op, const Params& params, Done done) {
  // The callback copies op but reaches session_ through this, so the Fanout must outlive its
  // queued calls.
  client_->Add(
      OperationRequest(op, URL(session_, op, params)), op.idempotence,
      [this, op, done = std::move(done)](platform::Result<platform::http::Response> ended) {
        done(OperationAnswer(op, std::move(ended), session_));
      });
}

void Fanout::Run() { client_->Run(); }

}  // namespace cmd::rest
