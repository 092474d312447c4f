#include "transport/client_connection.h"

#include "common/error.h"
#include "common/result_pieces.h"
#include "server/type_library.h"
#include "transport/server_endpoint.h"

namespace orvala::transport {
namespace {

constexpr std::chrono::seconds kReleaseWait{30};

server::ErrorInfo ClientError(const std::string& description) {
  const server::LibraryInfo& lib = server::Library();
  return server::ErrorInfo{lib.iid, lib.prog_id, description, "", 0};
}

server::CallOutcome Disconnected() {
  return server::CallOutcome{RPC_E_DISCONNECTED, std::nullopt,
                             ClientError("The connection to the server was lost")};
}

// The answer of a call whose reply (or whose result, for one that came in
// pieces) is larger than this client takes.
wire::CallReply TooLargeForThisClient(uint64_t size, size_t limit) {
  return wire::CallReply{wire::kStatusReplyTooLarge, std::nullopt, {},
                         ClientError("The reply is " + std::to_string(size) +
                                     " bytes, more than this client's limit of " +
                                     std::to_string(limit) +
                                     " bytes: fetch the rows in slices (AS_GetRecords with a "
                                     "Count) or ask for fewer at once")};
}

// One answer: a frame, or the parts of one (wire.h), after the result
// pieces that come before a call's reply, which go to `pieces`. nullopt
// when the stream failed; Error when it broke the rules of parts or
// pieces (a piece where no call waits for one). A reply past
// `max_reply_size` is read to its end and answered as
// kStatusReplyTooLarge, so that the connection stays in step.
std::optional<wire::ServerFrame> ReadAnswer(FrameSocket& socket, size_t max_frame_size,
                                            size_t max_reply_size, Deadline deadline,
                                            PieceSink* pieces = nullptr) {
  std::vector<uint8_t> frame;
  for (;;) {
    if (socket.ReadFrame(frame, max_frame_size, deadline) != FrameSocket::ReadResult::kFrame) {
      return std::nullopt;
    }
    const std::optional<std::span<const uint8_t>> piece = wire::ReadResultPiece(frame);
    if (!piece) break;
    if (!pieces) throw Error("A result piece came where no call waits for one");
    pieces->Send(*piece);
  }
  std::optional<wire::ReplyPart> part = wire::ReadReplyPart(frame);
  if (!part) return wire::DecodeServerFrame(frame);
  const uint64_t total = part->total;
  const bool keep = total <= max_reply_size;
  std::vector<uint8_t> body;
  if (keep) body.reserve(static_cast<size_t>(total));
  uint64_t got = 0;
  for (;;) {
    if (part->total != total || part->chunk.size() > total - got) {
      throw Error("The parts of a reply do not add up");
    }
    if (keep) body.insert(body.end(), part->chunk.begin(), part->chunk.end());
    got += part->chunk.size();
    if (got == total) break;
    if (socket.ReadFrame(frame, max_frame_size, deadline) !=
        FrameSocket::ReadResult::kFrame) {
      return std::nullopt;
    }
    part = wire::ReadReplyPart(frame);
    if (!part) throw Error("A reply ended before its last part");
  }
  std::vector<uint8_t>().swap(frame);
  if (!keep) return TooLargeForThisClient(total, max_reply_size);
  wire::ServerFrame answer = wire::DecodeServerFrame(body);
  if (!std::holds_alternative<wire::CallReply>(answer)) throw Error("Only a call's reply comes in parts");
  return answer;
}

// A call's result pieces as they arrive: joined, for a caller that takes
// the result whole, or handed on to the caller's own sink. They count
// against the client's reply limit; past it they are only counted. A
// caller's sink that fails with an Error is kept to that failure and
// given nothing more. Either way every piece is still read, so that the
// connection stays in step.
class ArrivingPieces final : public PieceSink {
 public:
  // `onward`: the caller's sink, or null to join the pieces.
  ArrivingPieces(size_t limit, PieceSink* onward) : limit_(limit), onward_(onward) {}

  void Send(std::span<const uint8_t> piece) override {
    size_ += piece.size();
    if (size_ > limit_) {
      ByteArray().swap(joined_);
      return;
    }
    if (!onward_) {
      joined_.insert(joined_.end(), piece.begin(), piece.end());
      return;
    }
    if (failure_) return;
    try {
      onward_->Send(piece);
    } catch (const Error& e) {
      failure_ = server::CallOutcome{Failed(e.status()) ? e.status() : E_FAIL, std::nullopt,
                                     ClientError(e.message())};
      failure_->error->help_context = e.help_context();
    }
  }

  uint64_t size() const { return size_; }
  bool over_limit() const { return size_ > limit_; }
  // What the caller's sink failed with, when it did.
  std::optional<server::CallOutcome>& failure() { return failure_; }
  ByteArray TakeJoined() { return std::move(joined_); }

 private:
  const size_t limit_;
  PieceSink* const onward_;
  uint64_t size_ = 0;
  ByteArray joined_;
  std::optional<server::CallOutcome> failure_;
};

// Reads the frame that must follow, or fails with an Error naming `step`.
wire::ServerFrame ReadReply(FrameSocket& socket, size_t max_frame_size, const std::string& step,
                            Deadline deadline) {
  std::optional<wire::ServerFrame> answer = ReadAnswer(socket, max_frame_size, 0, deadline);
  if (!answer) {
    throw Error::FromStatus(RPC_E_DISCONNECTED, "The server closed the connection during " + step);
  }
  return *std::move(answer);
}

// A Status frame that is a failure becomes an Error with its status.
void ExpectSuccess(const wire::ServerFrame& frame, const std::string& step) {
  const auto* status = std::get_if<wire::StatusReply>(&frame);
  if (!status) throw Error("Unexpected answer from the server during " + step);
  if (Failed(status->status)) {
    throw Error::FromStatus(status->status,
                            status->error ? status->error->description : step + " failed");
  }
}

}  // namespace

std::unique_ptr<RemoteObject> RemoteObject::Connect(const ConnectOptions& options) {
  const Address address =
      options.endpoint.empty() ? Address{Address::Kind::kUnix, DefaultSocketPath(), "", 0}
                               : ParseEndpoint(options.endpoint);
  FrameSocket socket(transport::Connect(address, options.connect_timeout));
  const auto deadline = std::chrono::steady_clock::now() + options.connect_timeout;
  if (options.tls) {
    if (address.kind != Address::Kind::kTcp) throw Error("TLS is for TCP endpoints only");
    const SslContext context = MakeClientContext(*options.tls);
    socket.UseTls(ConnectTls(*context, socket.fd(), address.host, deadline));
  }

  std::optional<wire::ServerFrame> greeting =
      ReadAnswer(socket, options.max_frame_size, 0, deadline);
  if (!greeting && !socket.tls_error().empty()) {
    throw Error::FromStatus(wire::kStatusTlsFailure, "The server at " + address.ToString() +
                                                         " refused the connection: " +
                                                         socket.tls_error());
  }
  if (!greeting) {
    // A TLS listener waits for the client's TLS hello and says nothing
    // to a client that speaks plain text.
    throw Error::FromStatus(
        RPC_E_DISCONNECTED,
        "The server at " + address.ToString() + " did not greet" +
            (options.tls || address.kind != Address::Kind::kTcp
                 ? std::string()
                 : std::string(": if it listens with TLS, connect with TLS (--tls-ca)")));
  }
  if (!std::holds_alternative<wire::Welcome>(*greeting)) ExpectSuccess(*greeting, "the greeting");

  const wire::Hello hello{wire::kProtocolVersion, options.secret, /*takes_pieces=*/true};
  if (!socket.WriteAll(wire::EncodeFrame(wire::ClientFrame(hello)))) {
    throw Error::FromStatus(RPC_E_DISCONNECTED, "The server closed the connection");
  }
  ExpectSuccess(ReadReply(socket, options.max_frame_size, "the hello", deadline), "the hello");

  const Guid clsid = options.clsid.value_or(server::Library().clsid);
  if (!socket.WriteAll(wire::EncodeFrame(wire::ClientFrame(wire::CreateObject{clsid.ToString()})))) {
    throw Error::FromStatus(RPC_E_DISCONNECTED, "The server closed the connection");
  }
  // Creating the object may take the server a while (it builds the
  // object's components); it is not bound by the connect timeout.
  ExpectSuccess(ReadReply(socket, options.max_frame_size, "creating the object", {}),
                "creating the object");
  return std::unique_ptr<RemoteObject>(
      new RemoteObject(std::move(socket), options.max_frame_size, options.max_reply_size));
}

RemoteObject::RemoteObject(FrameSocket socket, size_t max_frame_size, size_t max_reply_size)
    : socket_(std::move(socket)), max_frame_size_(max_frame_size), max_reply_size_(max_reply_size) {}

RemoteObject::~RemoteObject() { Release(); }

bool RemoteObject::connected() const {
  MutexLock lock(mutex_);
  return socket_.has_value();
}

void RemoteObject::DropLocked() { socket_.reset(); }

std::optional<wire::ServerFrame> RemoteObject::ExchangeLocked(const wire::ClientFrame& frame,
                                                              PieceSink* pieces) {
  if (!socket_) return std::nullopt;
  if (!socket_->WriteAll(wire::EncodeFrame(frame))) {
    DropLocked();
    return std::nullopt;
  }
  try {
    std::optional<wire::ServerFrame> answer =
        ReadAnswer(*socket_, max_frame_size_, max_reply_size_, {}, pieces);
    if (!answer) DropLocked();
    return answer;
  } catch (const Error&) {
    DropLocked();
    return std::nullopt;
  } catch (...) {
    // Left in the middle of an answer: the stream is out of step.
    DropLocked();
    throw;
  }
}

server::CallOutcome RemoteObject::CallLocked(wire::CallRequest request, std::vector<Variant>& args,
                                             PieceSink* onward) {
  // The arguments are moved into the frame and back, never copied: they
  // may hold a delta of many megabytes.
  request.args = std::move(args);
  wire::ClientFrame frame(std::move(request));
  ArrivingPieces pieces(max_reply_size_, onward);
  std::optional<wire::ServerFrame> answer;
  try {
    answer = ExchangeLocked(frame, &pieces);
  } catch (...) {
    args = std::move(std::get<wire::CallRequest>(frame).args);
    throw;
  }
  args = std::move(std::get<wire::CallRequest>(frame).args);
  if (!answer) return Disconnected();
  if (auto* status = std::get_if<wire::StatusReply>(&*answer)) {
    // The server said why it will not go on, and closes.
    DropLocked();
    return server::CallOutcome{Failed(status->status) ? status->status : RPC_E_DISCONNECTED,
                               std::nullopt, status->error};
  }
  auto* reply = std::get_if<wire::CallReply>(&*answer);
  // A tail places its bytes within the pieces, never beyond them.
  if (!reply || (reply->tail && reply->tail->insert_at > pieces.size())) {
    DropLocked();
    return Disconnected();
  }
  for (auto& [index, value] : reply->out) {
    if (index < args.size()) args[index] = std::move(value);
  }
  if (pieces.over_limit()) {
    wire::CallReply refused = TooLargeForThisClient(pieces.size(), max_reply_size_);
    return server::CallOutcome{refused.status, std::nullopt, std::move(refused.error)};
  }
  if (pieces.failure()) return *std::move(pieces.failure());
  server::CallOutcome outcome{reply->status, std::move(reply->result), std::move(reply->error)};
  if (reply->tail && onward) {
    outcome.tail = std::move(reply->tail);
  } else if (reply->tail) {
    outcome.result = Variant::Bytes(CompleteResult(pieces.TakeJoined(), *reply->tail));
  }
  return outcome;
}

server::CallOutcome RemoteObject::Invoke(const server::MethodDef& method, std::vector<Variant>& args) {
  MutexLock lock(mutex_);
  return CallLocked(wire::CallRequest{wire::CallTarget::kSlot, method.slot, {}}, args, nullptr);
}

server::CallOutcome RemoteObject::InvokeWithPieces(const server::MethodDef& method,
                                                   std::vector<Variant>& args, PieceSink& pieces) {
  MutexLock lock(mutex_);
  return CallLocked(wire::CallRequest{wire::CallTarget::kSlot, method.slot, {}}, args, &pieces);
}

server::CallOutcome RemoteObject::InvokeByDispid(int32_t dispid, std::vector<Variant>& args) {
  MutexLock lock(mutex_);
  return CallLocked(wire::CallRequest{wire::CallTarget::kDispid, dispid, {}}, args, nullptr);
}

RemoteObject::Ids RemoteObject::IdsOfNames(const std::vector<std::string>& names) {
  MutexLock lock(mutex_);
  const std::optional<wire::ServerFrame> answer = ExchangeLocked(wire::GetIdsOfNames{names});
  const auto* reply = answer ? std::get_if<wire::IdsOfNamesReply>(&*answer) : nullptr;
  if (!reply) {
    DropLocked();
    return Ids{RPC_E_DISCONNECTED, std::vector<int32_t>(names.size(), wire::kDispidUnknown)};
  }
  return Ids{reply->status, reply->ids};
}

template <typename Reply>
Reply RemoteObject::ReplyLocked(const wire::ClientFrame& frame) {
  std::optional<wire::ServerFrame> answer = ExchangeLocked(frame);
  auto* reply = answer ? std::get_if<Reply>(&*answer) : nullptr;
  if (!reply) {
    DropLocked();
    throw Error::FromStatus(RPC_E_DISCONNECTED, "The connection to the server was lost");
  }
  return std::move(*reply);
}

std::string RemoteObject::TypeInfo() {
  MutexLock lock(mutex_);
  wire::TypeInfoReply reply = ReplyLocked<wire::TypeInfoReply>(wire::GetTypeInfo{});
  if (Failed(reply.status)) throw Error::FromStatus(reply.status, "The type library is not available");
  return std::move(reply.text);
}

server::TypeLibraryDescription RemoteObject::TypeLibrary() {
  MutexLock lock(mutex_);
  wire::TypeLibraryReply reply = ReplyLocked<wire::TypeLibraryReply>(wire::GetTypeLibrary{});
  if (Failed(reply.status) || !reply.library) {
    throw Error::FromStatus(Failed(reply.status) ? reply.status : E_UNEXPECTED,
                            "The type library is not available");
  }
  return *std::move(reply.library);
}

void RemoteObject::Release() {
  MutexLock lock(mutex_);
  if (!socket_) return;
  // Wait for the server's word, so that the object is gone when this
  // returns; a server that does not answer in time is simply left.
  if (socket_->WriteAll(wire::EncodeFrame(wire::ClientFrame(wire::Release{})))) {
    std::vector<uint8_t> body;
    socket_->ReadFrame(body, max_frame_size_, std::chrono::steady_clock::now() + kReleaseWait);
  }
  DropLocked();
}

}  // namespace orvala::transport
