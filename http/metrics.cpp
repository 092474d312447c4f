/*
 * Keeps the server's counters under one mutex and renders them as Prometheus text. Transports
 * report objects, connections and refusals directly. MeteredChannel wraps an object channel, times
 * each Invoke or InvokeWithPieces, and hands the status and latency to Called. For successful
 * provider calls it also adds fetched or applied row counts taken from the arguments. Text holds
 * the lock for the whole render, so one scrape reads all counters at a single moment.
 */
#include "http/metrics.h"

#include <algorithm>
#include <cstdio>

#include "common/error.h"
#include "json/variant_json.h"
#include "packets/packet_variant.h"

namespace orvala::http {
namespace {

// A label value: backslash, double quote and line feed escaped.
std::string Quoted(std::string_view value) {
  // Escapes a label value: backslash and double quote get a leading backslash, and a line feed
  // becomes the two characters backslash and n. For example, a"b followed by a line feed becomes
  // "a\"b\n", quotes included.
  std::string out = "\"";
  for (char c : value) {
    if (c == '\\' || c == '"') out += '\\';
    // A line feed gets no backslash from the line above, so it is written only in its
    // two-character form, never raw.
    out += c == '\n' ? std::string("\\n") : std::string(1, c);
  }
  return out + "\"";
}

std::string Number(double value) {
  char text[32];
  // %.9g gives at most nine significant digits in the shortest form, so the bounds print as 0.0005
  // or 10 with no trailing zeros. Any double fits in the 32-byte buffer.
  std::snprintf(text, sizeof text, "%.9g", value);
  return text;
}

// Writes the HELP and TYPE lines that come before each family's samples.
void Header(std::string& out, const char* name, const char* type, const char* help) {
  out += std::string("# HELP ") + name + " " + help + "\n# TYPE " + name + " " + type + "\n";
}

}  // namespace

const char* TransportName(Transport transport) {
  // Any value other than Socket is named "http".
  return transport == Transport::Socket ? "socket" : "http";
}

void Metrics::SetObjects(Transport transport, size_t live) {
  MutexLock lock(mutex_);
  // Overwrites rather than adds, so the caller reports the whole live count each time.
  objects_[transport] = live;
}

void Metrics::ConnectionOpened(Transport transport) {
  MutexLock lock(mutex_);
  ++connections_[transport];
}

void Metrics::ConnectionClosed(Transport transport) {
  MutexLock lock(mutex_);
  // The count is unsigned, so each close must follow a matching open.
  --connections_[transport];
}

void Metrics::Refused(Transport transport, std::string_view reason) {
  MutexLock lock(mutex_);
  ++refused_[{transport, std::string(reason)}];
}

void Metrics::Called(Transport transport, std::string_view method, HResult status,
                     std::chrono::nanoseconds latency) {
  // Fractional seconds, the unit of the bucket bounds and of the histogram sum.
  const double seconds = std::chrono::duration<double>(latency).count();
  MutexLock lock(mutex_);
  // Each distinct transport, method and status text is a separate series.
  ++calls_[{transport, std::string(method), json::StatusText(status)}];
  Latency& l = latency_[transport];
  // Finds the first bound not below the latency. For example, 0.003 s passes 0.0005, 0.001 and
  // 0.0025 and lands in the bucket for 0.005. A latency above 10 s leaves bucket equal to the
  // size, so it only counts toward count and sum.
  size_t bucket = 0;
  while (bucket < kLatencyBuckets.size() && seconds > kLatencyBuckets[bucket]) ++bucket;
  if (bucket < kLatencyBuckets.size()) ++l.buckets[bucket];
  ++l.count;
  l.sum += seconds;
}

void Metrics::RowsFetched(uint64_t rows) {
  MutexLock lock(mutex_);
  rows_fetched_ += rows;
}

void Metrics::RowsApplied(uint64_t rows) {
  MutexLock lock(mutex_);
  rows_applied_ += rows;
}

// A transport that was never set reads as 0.
size_t Metrics::objects(Transport transport) const {
  MutexLock lock(mutex_);
  const auto found = objects_.find(transport);
  return found == objects_.end() ? 0 : found->second;
}

uint64_t Metrics::calls() const {
  MutexLock lock(mutex_);
  uint64_t total = 0;
  // Sums over every transport, method and status.
  for (const auto& [key, count] : calls_) total += count;
  return total;
}

std::string Metrics::Text() const {
  MutexLock lock(mutex_);
  std::string out;
  // Objects are written for both transports even when never set, as 0. The other families list
  // only the keys they have seen.
  constexpr Transport kTransports[] = {Transport::Socket, Transport::Http};
  Header(out, "orvala_objects", "gauge", "Remote objects alive now.");
  for (Transport t : kTransports) {
    const auto found = objects_.find(t);
    out += std::string("orvala_objects{transport=\"") + TransportName(t) + "\"} " +
           std::to_string(found == objects_.end() ? 0 : found->second) + "\n";
  }
  Header(out, "orvala_connections", "gauge", "Connections open now.");
  for (const auto& [t, count] : connections_) {
    out += std::string("orvala_connections{transport=\"") + TransportName(t) + "\"} " +
           std::to_string(count) + "\n";
  }
  Header(out, "orvala_refused_total", "counter", "Connections and requests refused, by reason.");
  for (const auto& [key, count] : refused_) {
    out += std::string("orvala_refused_total{transport=\"") + TransportName(key.first) +
           "\",reason=" + Quoted(key.second) + "} " + std::to_string(count) + "\n";
  }
  Header(out, "orvala_calls_total", "counter", "Calls by method and status.");
  for (const auto& [key, count] : calls_) {
    out += std::string("orvala_calls_total{transport=\"") + TransportName(std::get<0>(key)) +
           "\",method=" + Quoted(std::get<1>(key)) + ",status=" + Quoted(std::get<2>(key)) +
           "} " + std::to_string(count) + "\n";
  }
  Header(out, "orvala_call_seconds", "histogram", "Time a call took on its object.");
  for (const auto& [t, l] : latency_) {
    const std::string labels = std::string("transport=\"") + TransportName(t) + "\"";
    uint64_t cumulative = 0;
    // The exposition format wants cumulative buckets, but the stored ones are per range. Stored
    // counts 2, 0, 1 are written as 2, 2, 3.
    for (size_t b = 0; b < kLatencyBuckets.size(); ++b) {
      cumulative += l.buckets[b];
      out += "orvala_call_seconds_bucket{" + labels + ",le=\"" + Number(kLatencyBuckets[b]) +
             "\"} " + std::to_string(cumulative) + "\n";
    }
    // The +Inf bucket is the total count, which includes latencies beyond the last bound.
    out += "orvala_call_seconds_bucket{" + labels + ",le=\"+Inf\"} " + std::to_string(l.count) +
           "\n";
    out += "orvala_call_seconds_sum{" + labels + "} " + Number(l.sum) + "\n";
    out += "orvala_call_seconds_count{" + labels + "} " + std::to_string(l.count) + "\n";
  }
  Header(out, "orvala_rows_fetched_total", "counter", "Rows sent by AS_GetRecords.");
  out += "orvala_rows_fetched_total " + std::to_string(rows_fetched_) + "\n";
  Header(out, "orvala_rows_applied_total", "counter",
         "Delta rows that AS_ApplyUpdates applied without an error.");
  out += "orvala_rows_applied_total " + std::to_string(rows_applied_) + "\n";
  return out;
}

server::CallOutcome MeteredChannel::Invoke(const server::MethodDef& method,
                                           std::vector<Variant>& args) {
  // The lambda captures by reference, so the inner object works on the caller's own args.
  return Metered(method, args, [&] { return inner_->Invoke(method, args); });
}

server::CallOutcome MeteredChannel::InvokeWithPieces(const server::MethodDef& method,
                                                     std::vector<Variant>& args,
                                                     PieceSink& pieces) {
  return Metered(method, args, [&] { return inner_->InvokeWithPieces(method, args, pieces); });
}

template <typename Invoker>
server::CallOutcome MeteredChannel::Metered(const server::MethodDef& method,
                                            std::vector<Variant>& args, Invoker invoke) {
  // A steady clock, so wall-clock adjustments cannot distort the measured latency.
  const auto start = std::chrono::steady_clock::now();
  server::CallOutcome outcome = invoke();
  // Every call is timed and counted before the status is checked, failed calls included.
  metrics_.Called(transport_, method.name, outcome.status,
                  std::chrono::steady_clock::now() - start);
  // Rows are counted only for successful calls.
  if (Failed(outcome.status)) return outcome;
  const std::string_view name = method.name;
  // The provider operations' arguments: AS_GetRecords (ProviderName, Count,
  // RecsOut, ...), AS_ApplyUpdates (ProviderName, Delta, MaxErrors,
  // ErrorCount, ...).
  if (name == "AS_GetRecords" && args.size() > 2 && args[2].type() == VarType::I4) {
    // Reads argument 2 as the inner call left it. A negative value counts as 0 rows.
    metrics_.RowsFetched(static_cast<uint64_t>(std::max(args[2].i4(), 0)));
  } else if (name == "AS_ApplyUpdates" && args.size() > 3 && args[1].type() == VarType::ByteArray) {
    try {
      // Decodes the delta only to count its rows. An unreadable delta throws Error, which the
      // handler below absorbs.
      const size_t rows = packets::DeltaPacketFromVariant(args[1]).rows.size();
      const size_t failed = static_cast<size_t>(std::max(args[3].ToInt32(), 0));
      // When the result is an error packet that KeptNothing reports, no rows count as applied.
      const bool kept_nothing = outcome.result && outcome.result->type() == VarType::ByteArray &&
                                packets::KeptNothing(packets::ErrorPacketFromVariant(*outcome.result));
      // Applied rows are the delta's rows minus the failed ones: 5 rows with 2 failed gives 3.
      // When failed is equal to or above rows, the result is 0, which keeps the unsigned
      // subtraction from wrapping.
      metrics_.RowsApplied(kept_nothing || rows <= failed ? 0 : rows - failed);
    } catch (const Error&) {
      // A delta the object refused to read applied nothing.
    }
  }
  return outcome;
}

}  // namespace orvala::http
