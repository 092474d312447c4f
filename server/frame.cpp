/*
 * Runs a method body inside the frame its rule describes: an optional login gate, a preset result
 * written before the body, and a chosen level of catching with a chosen reaction. Anything the
 * frame does not absorb becomes a failed outcome that carries error information.
 */
#include "server/frame.h"

#include "common/error.h"

namespace orvala::server {
namespace {

// The preset is written before the body runs, so a body that throws or never sets a result still
// leaves this value.
void ApplyPreset(Preset preset, Call& call) {
  switch (preset) {
    case Preset::None: break;
    case Preset::Zero: call.set_result(0); break;
    case Preset::One: call.set_result(1); break;
    case Preset::Empty: call.set_result(Variant()); break;
  }
}

}  // namespace

CallOutcome FailureFromException(std::exception_ptr error) {
  CallOutcome outcome;
  // E_UNEXPECTED stays the status unless an Error carries a failing status of its own; an
  // exception of unknown type leaves the description empty.
  outcome.status = E_UNEXPECTED;
  ErrorInfo info;
  info.iid = Library().iid;
  info.source = Library().prog_id;
  try {
    std::rethrow_exception(error);
  } catch (const Error& e) {
    if (Failed(e.status())) outcome.status = e.status();
    info.description = e.message();
    info.help_context = e.help_context();
  } catch (const std::exception& e) {
    info.description = e.what();
  } catch (...) {
  }
  outcome.error = std::move(info);
  return outcome;
}

CallOutcome RunFramed(const FrameRule& rule, Call& call, const std::atomic<bool>& logged_in,
                      const std::function<void(Call&)>& body,
                      const std::function<void(Call&, const std::string&)>& log_error) {
  CallOutcome outcome;
  // Only a gated rule checks the login flag, and then the body does not run.
  if (rule.gated && !logged_in.load()) return outcome;  // S_OK, nothing written
  try {
    ApplyPreset(rule.preset, call);
    // A caught exception handled here leaves the status S_OK; only its result, or a log line,
    // shows the error.
    auto handle = [&](const std::string& message) {
      switch (rule.on_caught) {
        case OnCaught::Nothing: break;
        case OnCaught::ResultOne: call.set_result(1); break;
        case OnCaught::VariantOne: call.set_result(Variant::I4(1)); break;
        case OnCaught::LogResultOne:
          log_error(call, message);
          call.set_result(1);
          break;
      }
    };
    switch (rule.catches) {
      case Catches::Nothing:
        body(call);
        break;
      // Only Error is caught here; any other exception reaches the outer catch and fails the call.
      case Catches::AnyError:
        try {
          body(call);
        } catch (const Error& e) {
          handle(e.message());
        }
        break;
      case Catches::Everything:
        try {
          body(call);
        } catch (const Error& e) {
          handle(e.message());
        } catch (const std::exception& e) {
          handle(e.what());
        } catch (...) {
          handle("");
        }
        break;
    }
  } catch (...) {
    // This also takes exceptions raised by handle itself, such as a log_error that throws.
    return FailureFromException(std::current_exception());
  }
  // At most one of the two is set, since each set_result clears the other.
  outcome.result = call.TakeResult();
  outcome.tail = call.TakeTail();
  return outcome;
}

}  // namespace orvala::server
