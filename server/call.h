// One remote call as the remote object sees it: the method, its arguments
// in interface order (out arguments included, as slots to fill) and its
// logical result, which stays "not written" unless the method writes it.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/guid.h"
#include "common/result_pieces.h"
#include "common/status.h"
#include "common/variant.h"
#include "server/type_library.h"

namespace orvala::server {

// The error information of a failed call.
struct ErrorInfo {
  Guid iid;
  std::string source;
  std::string description;  // UTF-8
  std::string help_file;
  int32_t help_context = 0;
};

struct CallOutcome {
  CallOutcome() = default;
  CallOutcome(HResult status_, std::optional<Variant> result_, std::optional<ErrorInfo> error_)
      : status(status_), result(std::move(result_)), error(std::move(error_)) {}

  HResult status = S_OK;
  std::optional<Variant> result;  // nullopt: not written
  std::optional<ErrorInfo> error;
  // Set, in place of `result`, when the result went ahead in pieces to the
  // PieceSink that the call was given; the pieces are void without it.
  std::optional<ResultTail> tail;
};

// The outcome of a call that ended with `status` alone.
inline CallOutcome OutcomeOf(HResult status) {
  CallOutcome outcome;
  outcome.status = status;
  return outcome;
}

class Call {
 public:
  // `args` must already hold one variant per argument of `method`, of the
  // argument's type (the dispatcher checks and converts them).
  // `pieces`: where the caller takes a byte-array result in pieces while
  // it is made; null when it takes the result whole.
  Call(const MethodDef& method, std::vector<Variant>& args, PieceSink* pieces = nullptr)
      : method_(method), args_(args), pieces_(pieces) {}

  const MethodDef& method() const { return method_; }

  // The arguments by the names that the interface gives them, letter case
  // aside ("UserName", "ID_DITTE"), so that a body reads as the interface
  // does and no argument is taken for its neighbour. A name the method
  // lacks is a fault in the server's own code: std::logic_error.
  int32_t i4(std::string_view name) const { return args_[Index(name)].i4(); }
  double r8(std::string_view name) const { return args_[Index(name)].r8(); }
  const std::u16string& bstr(std::string_view name) const { return args_[Index(name)].bstr(); }
  const Variant& var(std::string_view name) const { return args_[Index(name)]; }
  // A text argument converted to the system code page, as names and
  // database parameters take it.
  std::string text(std::string_view name) const;
  Variant& out(std::string_view name) { return args_[Index(name)]; }
  // How the interface declares that argument.
  const ArgDef& declared(std::string_view name) const { return method_.args[Index(name)]; }

  void set_result(int32_t method_result) { set_result(Variant::I4(method_result)); }
  void set_result(Variant v) {
    tail_.reset();
    result_ = std::move(v);
  }
  // The sink for a result sent in pieces, or null; a method that sends
  // through it ends with set_result(ResultTail).
  PieceSink* pieces() const { return pieces_; }
  void set_result(ResultTail tail) {
    result_.reset();
    tail_ = std::move(tail);
  }
  const std::optional<Variant>& result() const { return result_; }
  // The result moved out, for the reply that carries it (a fetch's packet
  // can be large); result() is then empty.
  std::optional<Variant> TakeResult() { return std::exchange(result_, std::nullopt); }
  std::optional<ResultTail> TakeTail() { return std::exchange(tail_, std::nullopt); }

 private:
  size_t Index(std::string_view name) const;

  const MethodDef& method_;
  std::vector<Variant>& args_;
  PieceSink* pieces_;
  std::optional<Variant> result_;
  std::optional<ResultTail> tail_;
};

// Checks the argument count and converts each in-argument to its declared
// type as automation would; out arguments become Empty. Returns S_OK,
// DISP_E_BADPARAMCOUNT or DISP_E_TYPEMISMATCH.
HResult PrepareArguments(const MethodDef& method, std::vector<Variant>& args);

}  // namespace orvala::server
