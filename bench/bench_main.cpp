// orvala-bench: the performance figures of the server, each measured beside
// a baseline that does the same work by the shortest path, in the same run.
//
//   orvala-bench --work DIR --server PATH [--lines N] [--reps N] [--table FILE]
//
// It creates a fresh reference database with N generated journal lines in
// DIR, runs the figures and prints one Markdown table (also written to
// FILE). Every target is a ratio against the in-run baseline, because
// timings on a shared machine move from run to run.
#include <sys/resource.h>

#include <barrier>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <iostream>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "bench/raw_echo.h"
#include "bench/raw_firebird.h"
#include "bench/server_child.h"
#include "bench/stats.h"
#include "client/client_dataset.h"
#include "client/orvala_proxy.h"
#include "client/provider_calls.h"
#include "common/error.h"
#include "database/reference_database.h"
#include "driver/administrator.h"
#include "driver/connection.h"
#include "driver/firebird_root.h"
#include "driver/query.h"
#include "packets/packet_variant.h"
#include "providers/sql_names.h"
#include "providers/update_sql.h"
#include "registry/database_location.h"
#include "server/orvala.h"
#include "server/server_process.h"
#include "tests/firebird_server.h"
#include "transport/client_connection.h"
#include "transport/wire.h"

namespace orvala::bench {
namespace {

namespace fs = std::filesystem;
// Options bit passed to AS_GetRecords; the sliced loops below pass it only on their first call and
// 0 afterwards.
constexpr int32_t kWithMetadata = 1;
// OR-ed with kWithMetadata, giving 5, for the XML-packet fetches of figure 9.
constexpr int32_t kXmlPackets = 4;

// Parse fills these fields from the command line and requires lines to be a multiple of 1,000 no
// smaller than 20,000.
struct Options {
  fs::path work;
  fs::path server;
  int lines = 100'000;
  int reps = 5;
  // Measured GetSession calls for figure 5; 100 unmeasured warm-up calls run before them.
  int session_calls = 20'000;
  int million_factor = 10;  // figure 7 fetches lines × this many rows
  fs::path table;
  // Runs of figures to make (empty: all); each run is named by its first
  // figure: 1 (with 3), 2 (with 9), 4, 5, 6, 7, 7b, 8.
  std::set<std::string> only;
  // Run asks for "2" rather than "9" and "1" rather than "3", because figures 3 and 9 are only
  // made inside the runs of 1 and 2.
  bool Wants(const std::string& run) const { return only.empty() || only.count(run) > 0; }
};

// One row of the printed table: each column is already formatted text, and met decides the last
// column.
struct Figure {
  std::string name, ours, baseline, ratio, target;
  bool met;
};

// Formats v with the given number of decimals into a 64-byte buffer; the helpers below scale
// first, so Ms(0.0125) gives "12.5 ms" and Mb(3145728) gives "3.0 MB", since megabytes here are
// 2^20 bytes.
std::string Fixed(double v, int digits) {
  char text[64];
  std::snprintf(text, sizeof text, "%.*f", digits, v);
  return text;
}
std::string Ms(double seconds) { return Fixed(seconds * 1e3, 1) + " ms"; }
std::string Us(double seconds) { return Fixed(seconds * 1e6, 1) + " µs"; }
std::string Mb(double bytes) { return Fixed(bytes / (1 << 20), 1) + " MB"; }

// User plus system CPU time of this whole process, so in Throughput it covers every client thread
// as well as the main one.
double OwnCpuSeconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  auto seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + t.tv_usec / 1e6; };
  return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

void Log(const std::string& line) { std::cerr << "bench: " << line << std::endl; }

// Does nothing on success; on failure it throws with the proxy's last error description when there
// is one, else with the numeric status.
void Check(HResult status, const client::OrvalaProxy& proxy, const char* what) {
  if (!Failed(status)) return;
  throw Error(std::string(what) + " failed: " +
              (proxy.last_error() ? std::string(proxy.last_error()->description.begin(),
                                                proxy.last_error()->description.end())
                                  : std::to_string(status)));
}

// The rows of one provider, as a client asks for them.
int32_t Fetch(client::OrvalaProxy& proxy, const std::u16string& provider, int32_t count,
              int32_t options, Variant& packet) {
  // Filled by the call with the number of records it reports; the owner and params variants and
  // the empty string are sent as given.
  int32_t recs = 0;
  Variant params, owner;
  Check(proxy.AS_GetRecords(provider, count, recs, options, u"", params, owner, packet), proxy,
        "AS_GetRecords");
  return recs;
}

void AddProvider(client::OrvalaProxy& proxy, const std::u16string& name, const std::string& sql) {
  // Starts non-zero, so only a reply that sets it to 0 passes the check below.
  int32_t result = 1;
  // The database is opened on this proxy before the provider is registered on it.
  Check(proxy.OpenDB(), proxy, "OpenDB");
  Check(proxy.AddProvider(name, std::u16string(sql.begin(), sql.end()), result), proxy,
        "AddProvider");
  if (result != 0) throw Error("AddProvider refused " + sql);
}

std::unique_ptr<transport::RemoteObject> Connect(const std::string& endpoint) {
  // Only the endpoint is set; every other connection option keeps its default.
  transport::ConnectOptions options;
  options.endpoint = endpoint;
  return transport::RemoteObject::Connect(options);
}

// Holds an in-process server stack for the figures that need no socket, the SQL texts built by
// CreateDatabase, the figures collected so far and the notes printed below the table.
class Bench {
 public:
  explicit Bench(Options options) : o_(std::move(options)) {}

  // CreateDatabase must run first: it builds every SQL text and writes the database location into
  // the registry directory that the in-process server is then built on.
  std::vector<Figure> Run() {
    CreateDatabase();
    raw_ = std::make_unique<RawDatabase>(database_.string());
    process_ = std::make_unique<server::ServerProcess>(registry::Registry(o_.work / "registry"));
    object_ = std::make_unique<server::TOrvala>(*process_);
    proxy_ = std::make_unique<client::OrvalaProxy>(*object_);
    AddProvider(*proxy_, u"BenchLines", lines_sql_);
    AddProvider(*proxy_, u"BenchUpdate", update_sql_);

    if (o_.Wants("1")) FigureOneAndThree();
    if (o_.Wants("4")) FigureFour();
    // One child server is shared by figures 2, 8, 5 and 6 and stops at the end of this block;
    // figures 7 and 7b start fresh servers of their own.
    if (o_.Wants("2") || o_.Wants("8") || o_.Wants("5") || o_.Wants("6")) {
      ServerChild server(o_.server, o_.work / "registry", o_.work / "run");
      if (o_.Wants("2")) FigureTwo(server);
      if (o_.Wants("8")) FigureEight(server);
      if (o_.Wants("5")) FigureFive(server);
      if (o_.Wants("6")) FigureSix(server);
    }
    if (o_.Wants("7")) FigureSeven();
    if (o_.Wants("7b")) FigureSevenB();
    std::vector<Figure> ordered;
    // Orders rows by name prefix plus a space, so "7 " never picks up "7b …" and "5 " picks up
    // both the p50 and p99 rows.
    for (const char* n : {"1", "2", "3a", "3b", "4", "5", "6", "7", "7b", "8a", "8b", "9"}) {
      for (const Figure& f : figures_) {
        if (f.name.rfind(std::string(n) + " ", 0) == 0) ordered.push_back(f);
      }
    }
    return ordered;
  }

 private:
  // Always starts from a new file: any old database is removed, then the reference database is
  // created with demo data, the bench routines and forced writes off.
  void CreateDatabase() {
    fs::create_directories(o_.work);
    database_ = o_.work / "bench.fdb";
    fs::remove(database_);
    Log("creating " + database_.string());
    database::CreateOptions create;
    create.scripts_dir = database::DefaultScriptsDir();
    create.demo_data = true;
    create.bench_routines = true;
    create.forced_writes = false;
    database::CreateReferenceDatabase(database_, create);

    driver::Connection admin;
    admin.SetParam("Database", database_.string());
    driver::UseAdministrator(admin);
    const std::string where = " WHERE ID_DITTE = '00001' AND ID_ANNO = 2024";
    // The highest registration number before generation, so that every query below selects only
    // the rows written by this run.
    const int64_t base = Scalar(admin, "SELECT COALESCE(MAX(MC_NUMREG), 0) FROM MOVIMENTI_CONTABILI" + where);
    Log("generating " + std::to_string(o_.lines) + " journal lines");
    const double took = Time([&] {
      admin.ExecuteImmediate("EXECUTE PROCEDURE GENERATE_BENCH_DATA(" + std::to_string(o_.lines) + ", 0)");
    });
    Log("generated in " + Fixed(took, 1) + " s");
    const std::string after = where + " AND MC_NUMREG > " + std::to_string(base);
    lines_sql_ = "SELECT * FROM MOVIMENTI_CONTABILI" + after;
    // Four lines per registration: 2,500 registrations are 10,000 rows.
    update_sql_ = lines_sql_ + " AND MC_NUMREG <= " + std::to_string(base + 2500);
    // A tenth of that range, 1,000 rows, which is the count that Throughput requires of every
    // fetch.
    small_sql_ = lines_sql_ + " AND MC_NUMREG <= " + std::to_string(base + 250);
    // The cross join repeats each generated row once per row taken from RDB$RELATIONS, so 100,000
    // lines with a factor of 10 give the 1,000,000 rows of figures 7 and 7b.
    million_sql_ = "SELECT M.* FROM MOVIMENTI_CONTABILI M CROSS JOIN (SELECT FIRST " +
                   std::to_string(o_.million_factor) +
                   " R.RDB$RELATION_ID FROM RDB$RELATIONS R) X" + after;
    // Used only in the row × column label of figure 1.
    columns_ = static_cast<int>(Scalar(
        admin, "SELECT COUNT(*) FROM RDB$RELATION_FIELDS WHERE RDB$RELATION_NAME = 'MOVIMENTI_CONTABILI'"));
    // Guards every later row count, since each figure compares its fetched total against o_.lines.
    if (Scalar(admin, "SELECT COUNT(*) FROM MOVIMENTI_CONTABILI" + after) != o_.lines) {
      throw Error("The generator did not write the lines asked for");
    }
    // The rows without the text BLOB, for the peer figure that leaves it out.
    std::string columns;
    {
      // Builds a column list joined by ", " in field-position order, leaving out the columns whose
      // field type matches the filter.
      driver::Query q("columns");
      q.SetConnection(&admin);
      q.SetSql({"SELECT TRIM(R.RDB$FIELD_NAME) FROM RDB$RELATION_FIELDS R JOIN RDB$FIELDS F "
                "ON F.RDB$FIELD_NAME = R.RDB$FIELD_SOURCE WHERE R.RDB$RELATION_NAME = "
                "'MOVIMENTI_CONTABILI' AND F.RDB$FIELD_TYPE <> 261 ORDER BY R.RDB$FIELD_POSITION"});
      q.Open();
      while (q.Next()) columns += (columns.empty() ? "" : ", ") + std::get<std::string>(q.row()[0]);
    }
    no_blob_sql_ = "SELECT " + columns + " FROM MOVIMENTI_CONTABILI" + after;
    // The in-process server and every child server are given this same registry directory.
    registry::WriteDatabaseLocation(registry::Registry(o_.work / "registry"), database_.string());
  }

  // Returns the first column of the first row; a missing row, or a value that is neither int32 nor
  // int64, gives -1.
  static int64_t Scalar(driver::Connection& connection, const std::string& sql) {
    driver::Query q("scalar");
    q.SetConnection(&connection);
    q.SetSql({sql});
    q.Open();
    if (!q.Next()) return -1;
    const Value& v = q.row()[0];
    if (const auto* i = std::get_if<int32_t>(&v)) return *i;
    if (const auto* l = std::get_if<int64_t>(&v)) return *l;
    return -1;
  }

  // Stores the ratio as two decimals followed by "×", then logs the row to stderr.
  void Add(std::string name, std::string ours, std::string baseline, double ratio,
           std::string target, bool met) {
    figures_.push_back({std::move(name), std::move(ours), std::move(baseline), Fixed(ratio, 2) + "×",
                        std::move(target), met});
    Log(figures_.back().name + ": " + figures_.back().ours + " vs " + figures_.back().baseline +
        " = " + figures_.back().ratio + (met ? " (met)" : " (NOT met)"));
  }

  // For example "100000 rows × N columns", with no digit grouping.
  const std::string lines_label() const {
    return std::to_string(o_.lines) + " rows × " + std::to_string(columns_) + " columns";
  }

  // The first fetch and raw fetch warm both paths and are not timed, and the size of the warm
  // packet goes into Notes.
  void FigureOneAndThree() {
    Variant packet;
    Fetch(*proxy_, u"BenchLines", -1, kWithMetadata, packet);  // warms the caches
    packet_bytes_ = packet.bytes().size();
    raw_->FetchAll(lines_sql_);
    std::vector<double> ours, raw, sliced;
    std::vector<double> first10, last10;
    for (int rep = 0; rep < o_.reps; ++rep) {
      ours.push_back(Time([&] {
        if (Fetch(*proxy_, u"BenchLines", -1, kWithMetadata, packet) != o_.lines) {
          throw Error("AS_GetRecords did not answer every row");
        }
      }));
      raw.push_back(Time([&] {
        if (raw_->FetchAll(lines_sql_) != o_.lines) throw Error("The raw fetch missed rows");
      }));
      std::vector<double> slices;
      int64_t total = 0;
      sliced.push_back(Time([&] {
        // Metadata is asked for only on the first slice; the loop stops at the first short answer,
        // so lines that are a multiple of 1,000 end with one extra call that returns 0 rows.
        for (int32_t options = kWithMetadata;; options = 0) {
          int32_t got = 0;
          slices.push_back(Time([&] { got = Fetch(*proxy_, u"BenchLines", 1000, options, packet); }));
          total += got;
          if (got < 1000) break;
        }
      }));
      // With 20,000 lines or more there are at least 21 slices, so fewer than 20 means the loop
      // stopped early.
      if (total != o_.lines || slices.size() < 20) throw Error("The slices missed rows");
      // The count of full slices: 100 for 100,000 lines, and index 100 is then the final short
      // call.
      const size_t full = static_cast<size_t>(o_.lines / 1000);
      first10.push_back(Mean(slices, 0, 10));
      last10.push_back(Mean(slices, full - 10, full));
    }
    raw_fetch_ = Median(raw);
    ours_fetch_ = Median(ours);
    // Median of the repetitions; the target is at most 15% over the raw Firebird fetch.
    Add("1 AS_GetRecords(-1), in process, " + lines_label(), Ms(ours_fetch_),
        Ms(raw_fetch_) + " raw Firebird fetch", ours_fetch_ / raw_fetch_, "≤ 1.15×",
        ours_fetch_ <= 1.15 * raw_fetch_);
    const double slice_total = Median(sliced);
    Add("3a figure 1 (one call) against the same rows in slices of 1,000", Ms(ours_fetch_),
        Ms(slice_total) + " in slices, total", ours_fetch_ / slice_total, "≤ 1.0×",
        ours_fetch_ <= slice_total);
    const double f10 = Median(first10), l10 = Median(last10);
    Add("3b mean of the last 10 slices vs the first 10", Ms(l10), Ms(f10) + " first 10",
        l10 / f10, "≤ 1.2×", l10 <= 1.2 * f10);
  }

  // Reads the 10,000 update rows into a client dataset once, then each repetition modifies all of
  // them twice: once sent through AS_ApplyUpdates and once as the same UPDATEs run directly.
  void FigureFour() {
    Variant packet;
    Fetch(*proxy_, u"BenchUpdate", -1, kWithMetadata, packet);
    client::ClientDataset data;
    data.AppendData(packet);
    const size_t rows = data.row_count();
    const std::string quoted = providers::QuoteTableName(
        providers::TableNameFromSql(update_sql_), "\"");
    int round = 0;
    // Each call increments round, so every row gets a description it did not have before and every
    // Delta holds all rows as modified.
    auto modify_all = [&] {
      ++round;
      for (size_t i = 0; i < rows; ++i) {
        data.MoveTo(i);
        data.Set("MC_DESCRIZIONE", std::string("BENCH UPDATE ") + std::to_string(round) + " " +
                                       std::to_string(i));
      }
      return data.Delta();
    };
    std::vector<double> ours, raw;
    for (int rep = 0; rep < o_.reps; ++rep) {
      const Variant delta = packets::ToVariant(modify_all(), packets::Encoding::Binary);
      int32_t errors = 0;
      Variant owner, result;
      ours.push_back(Time([&] {
        Check(proxy_->AS_ApplyUpdates(u"BenchUpdate", delta, 0, errors, owner, result), *proxy_,
              "AS_ApplyUpdates");
      }));
      if (errors != 0) throw Error("AS_ApplyUpdates failed rows");
      // Merging the change log empties it, so the next modify_all produces a delta of only the new
      // changes.
      data.MergeChangeLog();

      const packets::DeltaPacket by_hand = modify_all();
      std::vector<providers::UpdateStatement> statements;
      for (const packets::DeltaRow& row : by_hand.rows) {
        // Built with the same statement builder and table quoting that the server's update path
        // takes from the providers library.
        statements.push_back(providers::BuildUpdateStatement(row.kind, by_hand.fields, row, quoted, "\""));
      }
      // Holds pointers into statements, which is complete before the first pointer is taken and is
      // never resized afterwards.
      std::vector<RawDatabase::Statement> runs;
      for (const auto& s : statements) runs.push_back({&s.sql, &s.params});
      raw.push_back(Time([&] { raw_->RunInOneTransaction(runs); }));
      data.MergeChangeLog();
    }
    const double a = Median(ours), b = Median(raw);
    Add("4 AS_ApplyUpdates of " + std::to_string(rows) + " modified rows", Ms(a),
        Ms(b) + " same UPDATEs by hand", a / b, "≤ 1.2×", a <= 1.2 * b);
  }

  // One fetch over the socket into a client dataset, as the client
  // library makes it: a large packet is read while its pieces arrive.
  double SocketFetch(client::OrvalaProxy& proxy, const std::u16string& provider) {
    return Time([&] {
      client::ClientDataset data;
      client::Fetch(proxy, provider, data);
      if (data.row_count() != static_cast<size_t>(o_.lines)) throw Error("The dataset missed rows");
    });
  }

  // The same packet taken whole by the call and decoded after it; returns
  // its time, and the call's and the decoding's parts of it.
  double WholeFetch(client::OrvalaProxy& proxy, const std::u16string& provider, int32_t options,
                    double* call, double* decode) {
    double c = 0, d = 0;
    // t spans the call, the decoding and the work around them; c and d are the call and the
    // decoding alone.
    const double t = Time([&] {
      Variant packet;
      c = Time([&] { Fetch(proxy, provider, -1, options, packet); });
      d = Time([&] {
        client::ClientDataset data;
        data.AppendData(packet);
        if (data.row_count() != static_cast<size_t>(o_.lines)) throw Error("The dataset missed rows");
      });
    });
    *call = c;
    *decode = d;
    return t;
  }

  // Figure 2, and figure 9: the same fetch in XML packets beside it.
  void FigureTwo(ServerChild& server) {
    // A separate connection to the child server, on which the provider is registered again.
    auto remote = Connect(server.endpoint());
    client::OrvalaProxy proxy(*remote);
    AddProvider(proxy, u"BenchLines", lines_sql_);
    std::vector<double> times, wholes, calls, decodes, raw, xml, xml_calls, xml_decodes;
    // One extra repetition, the first, which is dropped; the raw fetch runs in every repetition,
    // so the baseline is measured under the same conditions.
    for (int rep = 0; rep < o_.reps + 1; ++rep) {
      raw.push_back(Time([&] { raw_->FetchAll(lines_sql_); }));
      double call = 0, decode = 0, xml_call = 0, xml_decode = 0;
      const double t = SocketFetch(proxy, u"BenchLines");
      const double w = WholeFetch(proxy, u"BenchLines", kWithMetadata, &call, &decode);
      const double x =
          WholeFetch(proxy, u"BenchLines", kWithMetadata | kXmlPackets, &xml_call, &xml_decode);
      if (rep == 0) continue;  // the first warms the server's caches
      times.push_back(t);
      wholes.push_back(w);
      calls.push_back(call);
      decodes.push_back(decode);
      xml.push_back(x);
      xml_calls.push_back(xml_call);
      xml_decodes.push_back(xml_decode);
    }
    const double a = Median(times), b = Median(raw);
    socket_split_ = "the packet taken whole and decoded after the call took " +
                    Ms(Median(wholes)) + " (the call " + Ms(Median(calls)) +
                    ", the client dataset's decoding " + Ms(Median(decodes)) + ")";
    Log("2: " + socket_split_);
    Add("2 the same over the local socket, into the client dataset", Ms(a),
        Ms(b) + " figure 1's baseline, measured beside it", a / b, "≤ 1.5×", a <= 1.5 * b);

    Variant packet;
    // One more fetch made only to report the size of the XML packet; its time is not used.
    Fetch(proxy, u"BenchLines", -1, kWithMetadata | kXmlPackets, packet);
    xml_note_ = "packet " + Mb(static_cast<double>(packet.bytes().size())) + "; the call " +
                Ms(Median(xml_calls)) + ", the client dataset's decoding " + Ms(Median(xml_decodes));
    const double x = Median(xml);
    // Compares the XML whole fetch with figure 2's socket fetch, so the ratio includes both the
    // packet format and the way the packet is read.
    Add("9 figure 2 in XML packets (options bit 4)", Ms(x), Ms(a) + " figure 2 (binary packets)",
        x / a, "≤ 3×", x <= 3 * a);
  }

  // Ours over the socket into the client dataset, against a client that
  // reads the same rows over Firebird's own remote protocol from a Firebird
  // server on a loopback port of its own. That server serves a copy of the
  // database file, so that it never shares the file with the embedded
  // engine that ours uses.
  void FigureEight(ServerChild& server) {
    // Without the peer server no 8a or 8b row is added; only the note explains why.
    if (!testing::FirebirdServerInstalled()) {
      peer_note_ = "not run: the Firebird server is not installed";
      Log("8: " + peer_note_);
      return;
    }
    const fs::path copy = o_.work / "peer.fdb";
    // Overwritten each run, so the peer never serves a copy left over from an earlier run.
    fs::copy_file(database_, copy, fs::copy_options::overwrite_existing);
    testing::FirebirdServer firebird(o_.work / "firebird-server");  // stopped as it goes
    firebird.Start();
    RawDatabase peer(firebird.Location(copy));
    auto remote = Connect(server.endpoint());
    client::OrvalaProxy proxy(*remote);
    struct Case {
      const char* name;
      const std::string* sql;
      std::u16string provider;
      // The highest ratio of ours to the peer at which the row counts as met.
      double target;
    };
    const Case cases[] = {
        {"8a ours over the socket / Firebird's own remote protocol, BLOB text included", &lines_sql_,
         u"BenchLines", 0.4},
        {"8b the same without the BLOB column", &no_blob_sql_, u"BenchLinesNoBlob", 0.8},
    };
    for (const Case& c : cases) {
      AddProvider(proxy, c.provider, *c.sql);
      // The same SELECT read in process by the embedded engine that our
      // server uses: no fetch through our server can take less.
      std::vector<double> ours, theirs, floor;
      for (int rep = 0; rep < o_.reps + 1; ++rep) {
        const double t = SocketFetch(proxy, c.provider);
        const double p = Time([&] {
          if (peer.FetchAll(*c.sql) != o_.lines) throw Error("The peer fetch missed rows");
        });
        const double r = Time([&] { raw_->FetchAll(*c.sql); });
        if (rep == 0) continue;  // the first warms both servers' caches
        ours.push_back(t);
        theirs.push_back(p);
        floor.push_back(r);
      }
      const double a = Median(ours), b = Median(theirs);
      Add(c.name, Ms(a), Ms(b) + " Firebird's remote protocol, loopback TCP", a / b,
          "≤ " + Fixed(c.target, 1) + "×", a <= c.target * b);
      // c.name[0] and c.name[1] give "8a" or "8b" as the label of the note.
      peer_note_ += std::string(peer_note_.empty() ? "" : "; ") + c.name[0] + c.name[1] +
                    ": the embedded engine alone read the same rows in process in " +
                    Ms(Median(floor)) + " (" + Fixed(Median(floor) / b, 2) + "× the peer)";
    }
  }

  void FigureFive(ServerChild& server) {
    auto remote = Connect(server.endpoint());
    client::OrvalaProxy proxy(*remote);
    // The method definition is looked up only for its slot number, which is used to encode a
    // request frame the same size as the real call.
    const server::MethodDef& method = *server::MethodByName("GetSession");
    std::vector<double> ours;
    ours.reserve(static_cast<size_t>(o_.session_calls));
    Variant session;
    int32_t result = 1;
    for (int i = 0; i < o_.session_calls + 100; ++i) {
      const double t = Time([&] { Check(proxy.GetSession(session, result), proxy, "GetSession"); });
      // The first 100 calls are timed but not kept.
      if (i >= 100) ours.push_back(t);  // after a short warm-up
    }
    // The same byte counts as the call and its reply on the wire.
    const size_t request = transport::wire::EncodeFrame(transport::wire::ClientFrame(
        transport::wire::CallRequest{transport::wire::CallTarget::kSlot, method.slot, {Variant()}})).size();
    transport::wire::CallReply reply;
    reply.result = Variant::I4(result);
    reply.out.push_back({0, session});
    const size_t answer = transport::wire::EncodeFrame(transport::wire::ServerFrame(reply)).size();
    const std::vector<double> raw = RawEchoRoundTrips(request, answer, o_.session_calls);
    // p99 is reported beside p50 but has no target, so its row is always marked met.
    const double p50 = Quantile(ours, 0.5), p99 = Quantile(ours, 0.99);
    const double r50 = Quantile(raw, 0.5), r99 = Quantile(raw, 0.99);
    Add("5 GetSession round trip, p50 (" + std::to_string(o_.session_calls) + " calls; " +
            std::to_string(request) + " B out, " + std::to_string(answer) + " B back)",
        Us(p50), Us(r50) + " raw echo", p50 / r50, "≤ 1.5×", p50 <= 1.5 * r50);
    Add("5 GetSession round trip, p99 (reported, no target)", Us(p99), Us(r99) + " raw echo",
        p99 / r99, "-", true);
  }

  // Each client: its own object and provider, then `fetches` full fetches
  // decoded into a client dataset. Returns fetches per second over all.
  double Throughput(ServerChild& server, int clients, int fetches, int& errors) {
    // Each barrier has one more party than there are clients because the main thread joins both,
    // so the clock starts only after every client has connected and warmed up, and stops after
    // every client's last fetch.
    std::barrier start(clients + 1), done(clients + 1);
    std::atomic<int> failures{0};
    std::vector<std::thread> threads;
    for (int c = 0; c < clients; ++c) {
      threads.emplace_back([&] {
        std::unique_ptr<transport::RemoteObject> remote;
        // Stays empty if Connect threw, and the fetch loop is then skipped; either way the thread
        // still reaches both barriers, so the others are not left waiting.
        std::optional<client::OrvalaProxy> proxy;
        try {
          remote = Connect(server.endpoint());
          proxy.emplace(*remote);
          AddProvider(*proxy, u"BenchSmall", small_sql_);
          // Each connection's first fetch prepares the statement and reads
          // the table's metadata on its own attachment; the clock measures
          // the fetches after it, for one client as for sixteen.
          Variant warm;
          Fetch(*proxy, u"BenchSmall", -1, kWithMetadata, warm);
        } catch (const Error&) {
          ++failures;
        }
        start.arrive_and_wait();
        for (int i = 0; proxy && i < fetches; ++i) {
          try {
            Variant packet;
            client::ClientDataset data;
            // Each fetch must return exactly the 1,000 rows of small_sql_; a short answer counts
            // as an error.
            if (Fetch(*proxy, u"BenchSmall", -1, kWithMetadata, packet) != 1000) ++failures;
            data.AppendData(packet);
          } catch (const Error&) {
            ++failures;
          }
        }
        done.arrive_and_wait();
      });
    }
    start.arrive_and_wait();
    const Clock::time_point began = Clock::now();
    const double server_cpu = server.CpuSeconds(), own_cpu = OwnCpuSeconds();
    done.arrive_and_wait();
    const double took = SecondsSince(began);
    // The server's CPU time plus this process's CPU time, divided by wall time, gives the cores
    // kept busy; it is stored per client count for Notes.
    const double cpu = server.CpuSeconds() - server_cpu + OwnCpuSeconds() - own_cpu;
    (clients == 1 ? one_cores_ : many_cores_).push_back(cpu / took);
    Log(std::to_string(clients) + " client(s): " + Fixed(took, 2) + " s wall, server CPU " +
        Fixed(server.CpuSeconds() - server_cpu, 2) + " s, clients' CPU " +
        Fixed(OwnCpuSeconds() - own_cpu, 2) + " s");
    for (std::thread& t : threads) t.join();
    errors += failures;
    // Fetches per second over all clients: for example, 16 clients of 50 fetches in 4 s give 200
    // fetches/s.
    return clients * fetches / took;
  }

  void FigureSix(ServerChild& server) {
    const int clients = 16, fetches = 50;
    int errors = 0;
    std::vector<double> one, many;
    // Half the repetitions, at least one: reps of 5 give 2, and reps of 1 give 1.
    for (int rep = 0; rep < std::max(1, o_.reps / 2); ++rep) {
      // The one client makes as many fetches as the sixteen together, so
      // that both rates are measured over the same work and a window of
      // seconds, not a fraction of one.
      one.push_back(Throughput(server, 1, clients * fetches, errors));
      many.push_back(Throughput(server, clients, fetches, errors));
    }
    // Errors from both the one-client and the sixteen-client runs are added into one total, and
    // the row is met only when it is zero.
    const double a = Median(many), b = Median(one);
    cores_note_ = "cores busy (server and clients' CPU time over wall time): one client " +
                  Fixed(Median(one_cores_), 2) + ", 16 clients " + Fixed(Median(many_cores_), 2);
    Add("6 16 clients × 50 fetches of 1,000 rows, aggregate (" + std::to_string(errors) + " errors)",
        Fixed(a, 1) + " fetches/s",
        Fixed(b, 1) + " fetches/s one client (" + std::to_string(clients * fetches) + " fetches)",
        a / b, "≥ 1.8×, 0 errors", a >= 1.8 * b && errors == 0);
  }

  // A freshly started server's memory around `fetch`, which runs over a
  // connection of its own on which the million-row provider is added.
  struct Memory {
    // Resident bytes before any connection, after the provider is added (AddProvider also opens
    // the database), and the server's peak after the fetch.
    size_t idle, connected, peak;
  };
  Memory OnFreshServer(const std::function<void(client::OrvalaProxy&)>& fetch) {
    // A new child server on each call, stopped when this function returns, so figures 7 and 7b
    // each start from an idle process.
    ServerChild server(o_.server, o_.work / "registry", o_.work / "run");
    const size_t idle = server.ResidentBytes();
    auto remote = Connect(server.endpoint());
    client::OrvalaProxy proxy(*remote);
    AddProvider(proxy, u"BenchMillion", million_sql_);
    const size_t connected = server.ResidentBytes();
    fetch(proxy);
    return {idle, connected, server.PeakResidentBytes()};
  }

  void FigureSeven() {
    int64_t total = 0;
    const int32_t slice = 10'000;
    const Memory m = OnFreshServer([&](client::OrvalaProxy& proxy) {
      for (int32_t options = kWithMetadata;; options = 0) {
        Variant packet;
        const int32_t got = Fetch(proxy, u"BenchMillion", slice, options, packet);
        // Rows are counted from the decoded packets rather than from the reported count, so the
        // total checks what actually arrived; with 1,000,000 rows there are 100 full slices and
        // one empty one.
        total += packets::DataPacketFromVariant(packet).rows.size();
        if (got < slice) break;
      }
    });
    const int64_t expected = int64_t{o_.lines} * o_.million_factor;
    if (total != expected) throw Error("Figure 7 fetched " + std::to_string(total) + " rows");
    const double growth = static_cast<double>(m.peak) - static_cast<double>(m.idle);
    million_note_ = "idle " + Mb(m.idle) + ", after connecting and opening the database " +
                    Mb(m.connected) + ", peak " + Mb(m.peak);
    // A fixed ceiling of 100 MB of growth over idle RSS, so the ratio column is "-".
    figures_.push_back({"7 server peak RSS growth, " + std::to_string(total) +
                            " rows in slices of 10,000",
                        Mb(growth) + " (peak " + Mb(m.peak) + ")", Mb(m.idle) + " idle RSS", "-",
                        "growth ≤ 100 MB", growth <= 100.0 * (1 << 20)});
    Log("7: " + million_note_);
  }

  // The same rows in one call: the server's peak growth from its idle RSS
  // against the size of the packet it answers.
  void FigureSevenB() {
    // Widened to 64 bits before the multiplication.
    const int64_t expected = int64_t{o_.lines} * o_.million_factor;
    const std::string name = "7b server peak RSS growth, " + std::to_string(expected) +
                             " rows in one call, against the packet";
    Variant packet;
    std::string failure;
    const Memory m = OnFreshServer([&](client::OrvalaProxy& proxy) {
      // A failed fetch is caught so that the peak memory reached before the failure is still
      // reported.
      try {
        Fetch(proxy, u"BenchMillion", -1, kWithMetadata, packet);
      } catch (const Error& e) {
        failure = e.message();
      }
    });
    if (!failure.empty()) {
      one_call_note_ = "not run to the end (peak " + Mb(m.peak) + "): " + failure;
      // A failed run still gets a row, marked not met, with no figures in it.
      figures_.push_back({name, "-", "-", "-", "≤ 2.5×", false});
      Log("7b: " + one_call_note_);
      return;
    }
    const double growth = static_cast<double>(m.peak) - static_cast<double>(m.idle);
    const double bytes = static_cast<double>(packet.bytes().size());
    one_call_note_ = "idle " + Mb(m.idle) + ", after connecting and opening the database " +
                     Mb(m.connected) + ", peak " + Mb(m.peak) + ", packet " + Mb(bytes);
    // For example, 300 MB of peak growth against a 150 MB packet gives 2.00×, within the 2.5×
    // target.
    Add(name, Mb(growth) + " (peak " + Mb(m.peak) + ")", Mb(bytes) + " packet", growth / bytes,
        "≤ 2.5×", growth <= 2.5 * bytes);
    Log("7b: " + one_call_note_);
  }

  Options o_;
  fs::path database_;
  std::string lines_sql_, update_sql_, small_sql_, million_sql_, no_blob_sql_;
  int columns_ = 0;
  std::unique_ptr<RawDatabase> raw_;
  std::unique_ptr<server::ServerProcess> process_;
  std::unique_ptr<server::TOrvala> object_;
  std::unique_ptr<client::OrvalaProxy> proxy_;
  // Set by figure 1; ours_fetch_ is reused by figure 3a.
  double raw_fetch_ = 0, ours_fetch_ = 0;
  size_t packet_bytes_ = 0;
  // A note stays empty when its run was not made; only the figure 8 note is then left out of
  // Notes.
  std::string million_note_, socket_split_, cores_note_, one_call_note_, peer_note_, xml_note_;
  std::vector<double> one_cores_, many_cores_;
  std::vector<Figure> figures_;

 public:
  // Markdown list lines printed under the table, one per note, ending with the repetition counts.
  std::string Notes() const {
    return "- Packet of figure 1: " + Mb(static_cast<double>(packet_bytes_)) + ".\n" +
           "- Figure 2: " + socket_split_ + ".\n" +
           "- Figure 6: " + cores_note_ + ".\n" +
           "- Figure 7: " + million_note_ + ".\n" +
           "- Figure 7b: " + one_call_note_ + ".\n" +
           (peer_note_.empty() ? "" : "- Figure 8: " + peer_note_ + ".\n") +
           "- Figure 9 (XML): " + xml_note_ + ".\n" +
           "- Repetitions: " + std::to_string(o_.reps) + " (median); figure 6: " +
           std::to_string(std::max(1, o_.reps / 2)) + ".";
  }
};

// A Markdown table in the given order; an unmet target shows as a bold "no".
std::string Table(const std::vector<Figure>& figures) {
  std::ostringstream out;
  out << "| Figure | Ours | Baseline | Ratio | Target | Met? |\n";
  out << "|---|---|---|---|---|---|\n";
  for (const Figure& f : figures) {
    out << "| " << f.name << " | " << f.ours << " | " << f.baseline << " | " << f.ratio << " | "
        << f.target << " | " << (f.met ? "yes" : "**no**") << " |\n";
  }
  return out.str();
}

Options Parse(int argc, char** argv) {
  Options o;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    // Consumes the next argument as this flag's value and throws when the flag is the last one;
    // std::stoi below throws std::invalid_argument on non-numeric text, which main reports.
    auto next = [&]() -> std::string {
      if (i + 1 >= argc) throw Error(arg + " needs a value");
      return argv[++i];
    };
    if (arg == "--work") o.work = next();
    else if (arg == "--server") o.server = next();
    else if (arg == "--lines") o.lines = std::stoi(next());
    else if (arg == "--reps") o.reps = std::stoi(next());
    else if (arg == "--session-calls") o.session_calls = std::stoi(next());
    else if (arg == "--table") o.table = next();
    else if (arg == "--only") {
      // A comma-separated list such as "1,7b" adds each run name to the set.
      std::istringstream list(next());
      for (std::string run; std::getline(list, run, ',');) o.only.insert(run);
    }
    else throw Error("Unknown argument " + arg);
  }
  if (o.work.empty() || o.server.empty()) {
    throw Error("usage: orvala-bench --work DIR --server PATH [--lines N] [--reps N] "
                "[--session-calls N] [--table FILE] [--only 1,2,4,5,6,7,7b,8]");
  }
  // Multiples of 1,000 make figure 3's slice count exact, and 20,000 or more gives at least 20
  // full slices, so the first ten and the last ten never overlap.
  if (o.lines < 20'000 || o.lines % 1000 != 0) throw Error("--lines: a multiple of 1,000 from 20,000");
  return o;
}

}  // namespace
}  // namespace orvala::bench

int main(int argc, char** argv) {
  using namespace orvala::bench;
  try {
    const Options options = Parse(argc, argv);
    // Runs before the database is created.
    orvala::driver::EnsureFirebirdRoot();
    Bench bench(options);
    const std::vector<Figure> figures = bench.Run();
    const std::string table = Table(figures) + "\n" + bench.Notes() + "\n";
    std::cout << table;
    // The file gets exactly the text printed to stdout.
    if (!options.table.empty()) std::ofstream(options.table) << table;
    return 0;
  } catch (const orvala::Error& e) {
    std::cerr << "orvala-bench: " << e.message() << std::endl;
    return 1;
  } catch (const std::exception& e) {
    std::cerr << "orvala-bench: " << e.what() << std::endl;
    return 1;
  }
}
