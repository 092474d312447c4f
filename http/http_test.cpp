// The HTTP endpoint of a real orvala-server process, over a fresh demo
// database, driven by a real HTTP client (cpp-httplib's) on loopback.
#include <httplib.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <limits>
#include <csignal>
#include <fstream>
#include <regex>
#include <set>
#include <thread>

#include "common/error.h"
#include "json/packet_json.h"
#include "packets/packet_variant.h"
#include "server/type_library.h"
#include "tests/database_fixture.h"
#include "tests/fault_server.h"
#include "transport/test_certificates.h"

namespace orvala::http {
namespace {

using json::Json;
using namespace std::chrono_literals;

constexpr const char* kSecret = "web-test-secret";
// A bound for waits on the server; reaching it is a failure.
constexpr auto kPatience = 30s;

// orvala-server with --http on a free loopback port.
class WebServer {
 public:
  // Writes the secret file, starts the server program over a fresh demo database, then polls the
  // server's log until it names the HTTP port. The secret file is written either way, but it is
  // passed to the server only when with_secret is true. It polls every 20 ms, and past kPatience
  // it throws an Error that carries the whole log.
  explicit WebServer(std::vector<std::string> extra_args = {}, bool with_secret = true) {
    const auto secret = dir_ / "secret";
    std::ofstream(secret) << kSecret << "\n";
    chmod(secret.c_str(), 0600);
    // Port 0 lets the system choose a free port, which is why the real port has to be read back
    // from the log.
    std::vector<std::string> args{"--http", "127.0.0.1:0"};
    if (with_secret) args.insert(args.end(), {"--secret-file", secret.string()});
    // Extra options go after the HTTP ones, so tests can add TLS, limits or timeouts without
    // repeating the basics.
    args.insert(args.end(), extra_args.begin(), extra_args.end());
    server_ = std::make_unique<testing::ServerProgram>(
        dir_.path(), testing::FreshDatabase(dir_).string(), args);
    // The port is on the line that says where the server serves.
    const std::regex serving("and HTTP port ([0-9]+)");
    // The loop runs while port_ is still 0. The deadline is checked after the search, so a port
    // found on the last pass still counts.
    for (auto deadline = std::chrono::steady_clock::now() + kPatience; port_ == 0;) {
      std::ifstream log(dir_ / "server.log");
      // The whole log is read again on each pass, so a line written between two passes is not
      // missed.
      const std::string text((std::istreambuf_iterator<char>(log)), {});
      // m[1] holds only the digits captured by the regex. For example, "and HTTP port 41234" gives
      // port_ 41234.
      if (std::smatch m; std::regex_search(text, m, serving)) port_ = std::stoi(m[1]);
      if (std::chrono::steady_clock::now() > deadline) throw Error("no HTTP port: " + text);
      std::this_thread::sleep_for(20ms);
    }
  }

  // A client that presents the secret.
  std::unique_ptr<httplib::Client> Client(bool with_secret = true) const {
    // A plain HTTP client on loopback. The TLS tests build their own httplib::SSLClient instead.
    auto client = std::make_unique<httplib::Client>("127.0.0.1", port_);
    // Sends the secret as an "Authorization: Bearer" header on every request.
    if (with_secret) client->set_bearer_token_auth(kSecret);
    // The read timeout of 60 s is longer than kPatience, so a slow call fails through the test's
    // own bound rather than the client's.
    client->set_read_timeout(60, 0);
    return client;
  }

  // Gives the tests the socket path, the environment and the thread count of the running server.
  testing::ServerProgram& program() { return *server_; }
  int port() const { return port_; }
  const testing::TempDir& dir() const { return dir_; }

 private:
  // Declared before server_, so it exists when the constructor uses it, and it is destroyed only
  // after the server program is gone.
  testing::TempDir dir_;
  std::unique_ptr<testing::ServerProgram> server_;
  // 0 means the port has not been found in the log yet, and the constructor's loop waits on it.
  int port_ = 0;
};

// Throws Error when no HTTP answer came at all. An empty body gives a null Json, and any other
// body is parsed as JSON text, so CBOR replies must be decoded with from_cbor instead.
Json Body(const httplib::Result& result) {
  if (!result) throw Error("no answer: " + httplib::to_string(result.error()));
  return result->body.empty() ? Json() : Json::parse(result->body);
}

// Over httplib::Client or httplib::SSLClient.
template <typename Client>
std::string NewObject(Client& client) {
  // Creating an object takes no body, and success is exactly status 201.
  const auto result = client.Post("/v1/objects");
  if (!result || result->status != 201) throw Error("no object: " + (result ? result->body : ""));
  const Json body = Body(result);
  // The new object's id is the "id" string of the reply. at() throws if the reply has none.
  return body.at("id").get<std::string>();
}

// A JSON array sends arguments in order, and an object sends them by name. A null args sends an
// empty body.
template <typename Client>
httplib::Result Call(Client& client, const std::string& id, const std::string& method,
                     const Json& args = Json()) {
  return client.Post("/v1/objects/" + id + "/calls/" + method,
                     args.is_null() ? std::string() : args.dump(), "application/json");
}

// Any answer other than 200, or no answer at all, throws with the method name and the status and
// body, or with the transport error.
template <typename Client>
Json CallOk(Client& client, const std::string& id, const std::string& method,
            const Json& args = Json()) {
  const auto result = Call(client, id, method, args);
  if (!result || result->status != 200) {
    throw Error(method + " answered " + (result ? std::to_string(result->status) + " " + result->body
                                                 : httplib::to_string(result.error())));
  }
  return Body(result);
}

// Opens the database and logs in with four positional arguments, expecting a typed I4 result of 0.
// A failed ASSERT here returns from SignIn only, and the calling test goes on with the failure
// recorded.
void SignIn(httplib::Client& client, const std::string& id) {
  CallOk(client, id, "OpenDB");
  const Json login = CallOk(client, id, "Login", Json::array({"DEMO", "demo", 2024, "00001"}));
  ASSERT_EQ(login.at("result"), Json::parse(R"({"vt":"I4","value":0})")) << login.dump();
}

// The threads of socket objects that ended are gone once the server
// counts no socket object.
void WaitForNoSocketObject(httplib::Client& client) {
  const auto deadline = std::chrono::steady_clock::now() + kPatience;
  // Compares the count of socket objects from the status route with 0.
  while (Body(client.Get("/v1/status")).at("objects").at("socket") != 0) {
    // The deadline bounds the wait. A failed ASSERT leaves only this helper.
    ASSERT_LT(std::chrono::steady_clock::now(), deadline);
    std::this_thread::sleep_for(20ms);
  }
}

// All tests of this suite share one server and one database. Each test releases the objects it
// makes, but database edits such as the one to ART002 remain for the tests that follow.
class HttpTest : public ::testing::Test {
 protected:
  // Runs once, before the first test of the suite, so starting the server is paid once.
  static void SetUpTestSuite() { server_ = new WebServer(); }
  static void TearDownTestSuite() {
    delete server_;
    server_ = nullptr;
  }
  static WebServer* server_;
};
WebServer* HttpTest::server_ = nullptr;

TEST_F(HttpTest, EveryGuardedRouteRefusesARequestWithoutTheSecret) {
  struct Case {
    const char* method;
    const char* path;
    const char* authorization;  // nullptr: no header
  };
  // The wrong tokens include one short of the secret by its last character, a Basic scheme and an
  // empty Bearer. The paths cover creating, calling and releasing objects, the description, the
  // status and the metrics.
  const Case cases[] = {
      {"POST", "/v1/objects", nullptr},
      {"POST", "/v1/objects", "Bearer wrong"},
      {"POST", "/v1/objects", "Bearer web-test-secre"},
      {"POST", "/v1/objects", "Basic d2ViOnRlc3Q="},
      {"POST", "/v1/objects/00/calls/OpenDB", nullptr},
      {"DELETE", "/v1/objects/00", nullptr},
      {"GET", "/v1/openapi.json", nullptr},
      {"GET", "/v1/status", nullptr},
      {"GET", "/metrics", "Bearer "},
  };
  // A client with no token of its own, so each request carries only the Authorization header of
  // its case.
  auto client = server_->Client(false);
  for (const Case& c : cases) {
    httplib::Headers headers;
    if (c.authorization) headers.emplace("Authorization", c.authorization);
    const std::string method = c.method;
    // Any method other than GET or POST is sent as DELETE.
    const auto result = method == "GET"    ? client->Get(c.path, headers)
                        : method == "POST" ? client->Post(c.path, headers, "", "application/json")
                                           : client->Delete(c.path, headers);
    ASSERT_TRUE(result) << c.path;
    EXPECT_EQ(result->status, 401) << c.method << " " << c.path << " " << (c.authorization ? c.authorization : "");
    // The refusal is itself JSON, with its reason in "error".
    EXPECT_EQ(Body(result).at("error"), "the request does not present the server's secret");
  }
  // No object was created by any of them.
  const Json status = Body(server_->Client()->Get("/v1/status"));
  // Each test releases its objects, so a count above 0 here would come from one of the refused
  // requests.
  EXPECT_EQ(status.at("objects").at("http"), 0);
  // Only the presence of the series is checked, since its value is cumulative.
  const std::string metrics = server_->Client()->Get("/metrics")->body;
  EXPECT_NE(metrics.find("orvala_refused_total{transport=\"http\",reason=\"secret\"}"),
            std::string::npos);
}

TEST_F(HttpTest, CallsAnswerAsOrvalaCliPrints) {
  auto client = server_->Client();
  const std::string id = NewObject(*client);
  SignIn(*client, id);
  // By argument name (any letter case) and in order give the same call.
  const Json by_name = CallOk(*client, id, "getsession");
  // "call" gives the method's own spelling, whatever case the path used.
  EXPECT_EQ(by_name.at("call"), "GetSession");
  // Status is reported as an eight-digit hexadecimal string.
  EXPECT_EQ(by_name.at("status"), "0x00000000");
  EXPECT_TRUE(by_name.at("out").contains("SessionNumber")) << by_name.dump();
  // Named arguments match whatever their letter case, in any order.
  const Json can_do = CallOk(*client, id, "CanDo", Json{{"id_funzioni", "ANAGRAFICHE"},
                                                        {"ID_UTENTI", 1}});
  EXPECT_EQ(can_do.at("result"), Json::parse(R"({"vt":"I4","value":0})"));

  // The same lines through orvala-cli against the same server's socket.
  const std::string script =
      "OpenDB\nAS_GetRecords SelectEsercizi -1\nCanDo 1 MENU\nAS_GetRecords NoSuchProvider\n";
  // The HTTP replies are collected in the same order as the lines of the script, because the CLI
  // prints one reply per line, in order.
  const Json http_replies = Json::array(
      {CallOk(*client, id, "OpenDB"), CallOk(*client, id, "AS_GetRecords", {"SelectEsercizi", -1}),
       CallOk(*client, id, "CanDo", {1, "MENU"}),
       CallOk(*client, id, "AS_GetRecords", {"NoSuchProvider"})});
  // The CLI reaches the same server through its Unix socket rather than over HTTP.
  std::vector<std::string> argv{testing::CliProgramPath(), "--endpoint",
                                "unix:" + server_->program().socket().string()};
  testing::ChildProcess cli(argv, server_->program().Environment());
  // Closing input after the script lets the CLI reach the end of its input and exit.
  cli.Write(script);
  cli.CloseInput();
  for (const Json& reply : http_replies) {
    std::string line;
    ASSERT_TRUE(cli.ReadLine(line));
    // Each printed line must be equal, as JSON, to the HTTP reply of the same call.
    EXPECT_EQ(Json::parse(line), reply);
  }
  // The CLI exits with 0 even though its last call answered with an error.
  EXPECT_EQ(cli.Wait(), 0);
  // The CLI's socket object must be gone before later tests count objects or threads.
  WaitForNoSocketObject(*client);
  // SelectEsercizi read with -1 gives its three rows in the demo database.
  EXPECT_EQ(http_replies[1].at("rows").size(), 3u);
  // An unknown provider still answers 200 through CallOk, but with "error" and no "result".
  EXPECT_TRUE(http_replies[3].contains("error")) << http_replies[3].dump();
  EXPECT_FALSE(http_replies[3].contains("result"));
  EXPECT_EQ(client->Delete("/v1/objects/" + id)->status, 204);
}

TEST_F(HttpTest, AnObjectLivesOnAThreadOfItsOwnUntilReleased) {
  auto client = server_->Client();
  // The first object's database work starts the engine's own threads.
  const std::string first = NewObject(*client);
  // Opening the database on a throwaway object starts the engine's threads, so the count taken
  // below holds only per-object threads.
  CallOk(*client, first, "OpenDB");
  ASSERT_EQ(client->Delete("/v1/objects/" + first)->status, 204);
  // Waits until the socket objects have left, so that threads_before includes none of their
  // threads.
  WaitForNoSocketObject(*client);
  // Threads() counts the threads of the server process.
  const int threads_before = server_->program().Threads();
  const std::string id = NewObject(*client);
  // Creating one object adds exactly one thread.
  EXPECT_EQ(server_->program().Threads(), threads_before + 1);
  EXPECT_EQ(Body(client->Get("/v1/status")).at("objects").at("http"), 1);
  CallOk(*client, id, "OpenDB");
  EXPECT_EQ(client->Delete("/v1/objects/" + id)->status, 204);
  // Destroyed before DELETE answered: its thread is gone too.
  EXPECT_EQ(server_->program().Threads(), threads_before);
  EXPECT_EQ(Body(client->Get("/v1/status")).at("objects").at("http"), 0);

  // A released id is unknown to the server, and the error names it.
  const auto released = Call(*client, id, "OpenDB");
  ASSERT_TRUE(released);
  EXPECT_EQ(released->status, 404);
  EXPECT_EQ(Body(released).at("error"), "no object " + id);
  // Releasing the same id a second time also gives 404.
  EXPECT_EQ(client->Delete("/v1/objects/" + id)->status, 404);
  // An id that was never issued gives 404 like a released one.
  EXPECT_EQ(Call(*client, "0123456789abcdef", "OpenDB")->status, 404);
}

TEST_F(HttpTest, ConcurrentRequestsOnOneObjectRunOneAtATimeInOrder) {
  auto client = server_->Client();
  const std::string id = NewObject(*client);
  CallOk(*client, id, "OpenDB");
  // Provider "A" reads the codes of all articles in order, which gives the 30 rows that the
  // asserts below count.
  CallOk(*client, id, "AddProvider", {"A", "select codice from articoli order by codice"});
  // A count of 0 starts the fetch without returning rows, so the one-row calls below begin at the
  // first row.
  CallOk(*client, id, "AS_GetRecords", {"A", 0});
  // Slices of one row from six clients at once: each call continues the
  // fetch where the last one stopped, so the thirty calls together see
  // each of the thirty rows once.
  std::vector<std::string> seen;
  // Guards seen, which all six threads append to.
  std::mutex mutex;
  std::vector<std::thread> threads;
  for (int t = 0; t < 6; ++t) {
    // Each thread has its own client and therefore its own connection, so the requests reach the
    // server at the same time.
    threads.emplace_back([&] {
      auto own = server_->Client();
      for (int i = 0; i < 5; ++i) {
        const Json reply = CallOk(*own, id, "AS_GetRecords", {"A", 1});
        std::lock_guard lock(mutex);
        // Column 0 is the article code, which is unique per row.
        for (const Json& row : reply.at("rows")) seen.push_back(row.at(0).get<std::string>());
      }
    });
  }
  for (std::thread& t : threads) t.join();
  // Six threads times five calls gives 30 rows. A set of 30 shows that no row came twice, which
  // would happen if two calls ran inside the object at once.
  EXPECT_EQ(seen.size(), 30u);
  EXPECT_EQ(std::set<std::string>(seen.begin(), seen.end()).size(), 30u);
  // After the thirtieth row the fetch is exhausted and returns an empty array.
  EXPECT_EQ(CallOk(*client, id, "AS_GetRecords", {"A", 1}).at("rows"), Json::array());
  EXPECT_EQ(client->Delete("/v1/objects/" + id)->status, 204);
}

TEST_F(HttpTest, AMalformedRequestIsTold400AndHarmsNothing) {
  auto client = server_->Client();
  const std::string id = NewObject(*client);
  CallOk(*client, id, "OpenDB");
  struct Case {
    const char* method;
    const char* body;
    int status;
    const char* error_part;
  };
  // The cases cover text that does not parse, an argument of the wrong type, too few arguments, an
  // unknown named argument, a body that is neither array nor object, an unknown field in a delta
  // and an unknown method. Only the last answers 404.
  const Case cases[] = {
      {"OpenDB", "{not json", 400, "the body is not JSON"},
      {"OpenDB", "[1,", 400, "the body is not JSON"},
      {"Login", R"(["DEMO","demo","not a year","00001"])", 400, "argument Anno"},
      {"Login", R"(["DEMO"])", 400, "Login takes 4 arguments"},
      {"Login", R"({"Nobody":1})", 400, "Login has no in or in-out argument Nobody"},
      {"CanDo", R"("text")", 400, "array or an object"},
      {"AS_ApplyUpdates", R"(["SelectArticoli",{"modify":[{"old":{"NOPE":1},"new":{}}]},0])", 400,
       "no field NOPE"},
      {"NoSuchMethod", "[]", 404, "unknown method 'NoSuchMethod'"},
  };
  for (const Case& c : cases) {
    // Posted directly rather than through Call, so the malformed text reaches the server exactly
    // as written.
    const auto result = client->Post("/v1/objects/" + id + "/calls/" + c.method, c.body,
                                      "application/json");
    ASSERT_TRUE(result) << c.body;
    EXPECT_EQ(result->status, c.status) << c.body << ": " << result->body;
    // Only part of the error text is required, so the messages may carry more detail.
    EXPECT_NE(Body(result).at("error").get<std::string>().find(c.error_part), std::string::npos)
        << c.body << ": " << result->body;
  }
  // The object and the server still serve.
  SignIn(*client, id);
  EXPECT_TRUE(server_->program().alive());
  EXPECT_EQ(client->Delete("/v1/objects/" + id)->status, 204);
}

// A body that nests deeper than any call needs is refused before anything
// walks it; one that nests as deep as a call may need is served.
TEST_F(HttpTest, ABodyNestedTooDeeplyIsTold400AndHarmsNothing) {
  auto client = server_->Client();
  const std::string id = NewObject(*client);
  CallOk(*client, id, "OpenDB");
  // 200000 levels, far more than any call needs.
  constexpr size_t kDeep = 200000;
  const std::string deep_json = std::string(kDeep, '[') + std::string(kDeep, ']');
  std::string deep_object;
  // Builds {"a":{"a":... 1 ...}} with one "{\"a\":" per level; the closing braces come next.
  for (size_t i = 0; i < kDeep; ++i) deep_object += "{\"a\":";
  deep_object += "1" + std::string(kDeep, '}');
  // CBOR: arrays of one element, each holding the next, around a 0.
  const std::string deep_cbor = std::string(kDeep, '\x81') + std::string(1, '\0');
  struct Case {
    const char* what;
    std::string body;
    const char* content_type;
  };
  // The deep object sits under OwnerData, a named argument, so the check also covers nesting
  // inside a valid call body.
  const Case cases[] = {
      {"JSON arrays", deep_json, "application/json"},
      {"JSON objects", "{\"ProviderName\":\"SelectEsercizi\",\"OwnerData\":" + deep_object + "}",
       "application/json"},
      {"CBOR arrays", deep_cbor, "application/cbor"},
  };
  for (const Case& c : cases) {
    const auto result = client->Post("/v1/objects/" + id + "/calls/AS_GetParams", c.body,
                                      c.content_type);
    ASSERT_TRUE(result) << c.what << ": " << httplib::to_string(result.error());
    // Only the first 200 characters of the reply go into a failure message.
    EXPECT_EQ(result->status, 400) << c.what << ": " << result->body.substr(0, 200);
    // CBOR bodies get the same "not JSON" message as JSON ones.
    EXPECT_NE(Body(result).at("error").get<std::string>().find("the body is not JSON"),
              std::string::npos)
        << c.what << ": " << result->body.substr(0, 200);
  }
  // Ten levels of arrays in a variant come back as they went.
  Json nested = Json::array({1});
  // Nine more wraps around [1] make ten levels in all.
  for (int i = 0; i < 9; ++i) nested = Json::array({nested});
  const Json reply = CallOk(*client, id, "AS_GetParams",
                            Json{{"ProviderName", "SelectEsercizi"}, {"OwnerData", nested}});
  // Both sides are compared as variants, since the reply spells each value with its type while the
  // JSON that was sent does not.
  EXPECT_EQ(json::VariantFromJson(reply.at("out").at("OwnerData")),
            json::VariantFromJson(nested));
  // Logging in shows that the object still serves after the deep bodies.
  SignIn(*client, id);
  EXPECT_TRUE(server_->program().alive());
  EXPECT_EQ(client->Delete("/v1/objects/" + id)->status, 204);
}

// A variant goes through the server and back unchanged (OwnerData travels
// in and out of AS_GetParams as it is), or is refused with 400 when it
// cannot be held, in JSON and in CBOR alike.
TEST_F(HttpTest, AVariantComesBackAsItWasSentOrIsRefused) {
  auto client = server_->Client();
  const std::string id = NewObject(*client);
  CallOk(*client, id, "OpenDB");
  struct Case {
    Json sent;
    Json answered;  // null: refused with 400
  };
  // Json can hold NaN and infinity as doubles, although JSON text cannot write them.
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double infinity = std::numeric_limits<double>::infinity();
  // The currency cases sit at both ends of the CY range: the last values served and the first ones
  // past them, which are refused. Whole and fractional numbers come back as strings with four
  // decimals, for example -12 becomes "-12.0000". An untyped integer becomes I8 and the largest
  // double becomes R8. A string becomes BSTR, null becomes NULL, and "date" becomes DATE.
  const Case cases[] = {
      {Json::parse(R"({"vt":"CY","value":"922337203685477.5807"})"),
       Json::parse(R"({"vt":"CY","value":"922337203685477.5807"})")},
      {Json::parse(R"({"vt":"CY","value":"-922337203685477.5808"})"),
       Json::parse(R"({"vt":"CY","value":"-922337203685477.5808"})")},
      {Json::parse(R"({"vt":"CY","value":-12})"), Json::parse(R"({"vt":"CY","value":"-12.0000"})")},
      {Json::parse(R"({"vt":"CY","value":0.1})"), Json::parse(R"({"vt":"CY","value":"0.1000"})")},
      {Json::parse(R"({"vt":"CY","value":922337203685477})"),
       Json::parse(R"({"vt":"CY","value":"922337203685477.0000"})")},
      {Json::parse(R"({"vt":"CY","value":922337203685478})"), Json()},
      {Json::parse(R"({"vt":"CY","value":-1000000000000000000})"), Json()},
      {Json::parse(R"({"vt":"CY","value":1e300})"), Json()},
      {Json::parse(R"({"vt":"CY","value":"922337203685477.5808"})"), Json()},
      {Json::parse("9223372036854775807"),
       Json::parse(R"({"vt":"I8","value":9223372036854775807})")},
      {Json::parse(R"({"vt":"I2","value":-32768})"), Json::parse(R"({"vt":"I2","value":-32768})")},
      {Json::parse(R"({"vt":"I2","value":32768})"), Json()},
      {Json::parse("1.7976931348623157e308"),
       Json::parse(R"({"vt":"R8","value":1.7976931348623157e308})")},
      {Json{{"vt", "R8"}, {"value", nan}}, Json()},
      {Json(infinity), Json()},
      {Json(-infinity), Json()},
      {Json::parse(R"({"date":"2024-01-31T10:00:00.1234"})"),
       Json::parse(R"({"vt":"DATE","value":"2024-01-31T10:00:00.1234"})")},
      {Json::parse(R"({"vt":"DATE","value":"9999-12-31T23:59:59.9999"})"),
       Json::parse(R"({"vt":"DATE","value":"9999-12-31T23:59:59.9999"})")},
      {Json("città € 日本 😀"), Json{{"vt", "BSTR"}, {"value", "città € 日本 😀"}}},
      {Json(""), Json::parse(R"({"vt":"BSTR","value":""})")},
      {Json(), Json::parse(R"({"vt":"NULL"})")},
      {Json::parse(R"({"vt":"EMPTY"})"), Json::parse(R"({"vt":"EMPTY"})")},
      {Json::parse(R"({"vt":"ARRAY|UI1","value":"00ff10"})"),
       Json::parse(R"({"vt":"ARRAY|UI1","value":"00ff10"})")},
  };
  for (const Case& c : cases) {
    // Only OwnerData varies. The provider stays the same, so every case runs the same call.
    const Json args{{"ProviderName", "SelectEsercizi"}, {"OwnerData", c.sent}};
    // JSON has no NaN or infinity: those travel in CBOR only.
    const bool finite = !c.sent.is_number_float() || std::isfinite(c.sent.get<double>());
    // The same check for a value written inside a typed object such as {"vt":"R8","value":...}.
    const bool finite_typed = !c.sent.contains("value") || !c.sent.at("value").is_number_float() ||
                              std::isfinite(c.sent.at("value").get<double>());
    std::vector<std::pair<std::string, std::string>> bodies;
    // dump() writes NaN or infinity as null, which would send a different value, so those cases
    // skip the JSON body.
    if (finite && finite_typed) bodies.emplace_back("application/json", args.dump());
    // CBOR encodes every double, including NaN and infinity, so each case is always sent this way.
    const std::vector<uint8_t> cbor = Json::to_cbor(args);
    bodies.emplace_back("application/cbor", std::string(cbor.begin(), cbor.end()));
    for (const auto& [type, body] : bodies) {
      const auto result = client->Post("/v1/objects/" + id + "/calls/AS_GetParams", body, type);
      ASSERT_TRUE(result) << type << " " << c.sent.dump();
      // A null expectation means both encodings must be refused with 400.
      if (c.answered.is_null()) {
        EXPECT_EQ(result->status, 400) << type << " " << c.sent.dump() << ": " << result->body;
        continue;
      }
      // ASSERT stops the test here, so the body is read only from a 200.
      ASSERT_EQ(result->status, 200) << type << " " << c.sent.dump() << ": " << result->body;
      EXPECT_EQ(Body(result).at("out").at("OwnerData"), c.answered) << type << " " << c.sent.dump();
    }
  }
  EXPECT_EQ(client->Delete("/v1/objects/" + id)->status, 204);
}

TEST_F(HttpTest, AnEditAppliedOverHttpIsReadBack) {
  auto client = server_->Client();
  const std::string id = NewObject(*client);
  CallOk(*client, id, "OpenDB");
  // SelectArticoli holds 30 rows in the demo database.
  EXPECT_EQ(CallOk(*client, id, "AS_GetRecords", {"SelectArticoli", -1}).at("recsOut"), 30);
  // "old" picks the row by CODICE, and "new" lists only the changed field.
  const Json delta = Json::parse(
      R"({"modify":[{"old":{"CODICE":"ART002"},"new":{"DESCRIZIONE":"CHANGED OVER HTTP"}}]})");
  // With MaxErrors 0, any failed row would reject the apply, so an errorCount of 0 means every row
  // was written.
  const Json applied = CallOk(*client, id, "AS_ApplyUpdates",
                              Json{{"ProviderName", "SelectArticoli"}, {"Delta", delta},
                                   {"MaxErrors", 0}});
  EXPECT_EQ(applied.at("errorCount"), 0) << applied.dump();
  // A second object sees it.
  const std::string other = NewObject(*client);
  CallOk(*client, other, "OpenDB");
  CallOk(*client, other, "AddProvider",
         {"D", "select descrizione from articoli where codice = 'ART002'"});
  EXPECT_EQ(CallOk(*client, other, "AS_GetRecords", {"D", -1}).at("rows"),
            Json::parse(R"([["CHANGED OVER HTTP"]])"));
  // The change to ART002 stays in the shared database for the tests that follow.
  client->Delete("/v1/objects/" + id);
  client->Delete("/v1/objects/" + other);
}

TEST_F(HttpTest, CborCarriesTheBinaryPacketsBothWays) {
  auto client = server_->Client();
  const std::string id = NewObject(*client);
  CallOk(*client, id, "OpenDB");
  // The body is JSON, but the Accept header asks for a CBOR reply.
  const auto result = client->Post("/v1/objects/" + id + "/calls/AS_GetRecords",
                                   httplib::Headers{{"Accept", "application/cbor"}},
                                   R"(["SelectEsercizi", -1])", "application/json");
  ASSERT_TRUE(result);
  ASSERT_EQ(result->status, 200);
  EXPECT_EQ(result->get_header_value("Content-Type"), "application/cbor");
  const Json reply = Json::from_cbor(result->body);
  EXPECT_EQ(reply.at("status"), "0x00000000");
  EXPECT_EQ(reply.at("recsOut"), 3);
  // In CBOR the packet result travels as raw bytes, not as rows spelled in JSON.
  ASSERT_TRUE(reply.at("result").is_binary());
  const auto& bytes = reply.at("result").get_binary();
  // Decoding the bytes as a data packet gives the same three rows.
  const packets::DataPacket packet =
      packets::DataPacketFromVariant(Variant::Bytes(ByteArray(bytes.begin(), bytes.end())));
  EXPECT_EQ(packet.rows.size(), 3u);

  // A CBOR body gives a packet argument as the binary packet itself.
  const Json fetched = CallOk(*client, id, "AS_GetRecords", {"SelectArticoli", -1});
  // "old" takes every field of the first row by name, so the delta carries the full original row.
  Json old = Json::object();
  for (size_t i = 0; i < fetched.at("fields").size(); ++i) {
    old[fetched.at("fields")[i].at("name").get<std::string>()] = fetched.at("rows")[0][i];
  }
  const Json edit{{"modify", Json::array({Json{{"old", old},
                                              {"new", Json{{"DESCRIZIONE", "SENT AS CBOR"}}}}})}};
  // The delta is built from the same field definitions the JSON fetch reported, with text in
  // WINDOWS-1252, and is encoded as a binary packet.
  const Variant delta = packets::ToVariant(
      json::DeltaFromJson(edit, json::FieldsFromJson(fetched.at("fields")), "WINDOWS-1252"),
      packets::Encoding::Binary);
  // Arguments are given in order, with the delta as a CBOR byte string and MaxErrors 0.
  const std::vector<uint8_t> body = Json::to_cbor(Json::array(
      {"SelectArticoli", Json::binary(std::vector<uint8_t>(delta.bytes().begin(), delta.bytes().end())),
       0}));
  const auto applied = client->Post("/v1/objects/" + id + "/calls/AS_ApplyUpdates",
                                    std::string(body.begin(), body.end()), "application/cbor");
  ASSERT_TRUE(applied);
  ASSERT_EQ(applied->status, 200) << applied->body;
  EXPECT_EQ(Body(applied).at("errorCount"), 0) << applied->body;
  // The first row read above is expected to be ART001, and a fresh provider reads its description
  // back.
  CallOk(*client, id, "AddProvider", {"C", "select descrizione from articoli where codice = 'ART001'"});
  EXPECT_EQ(CallOk(*client, id, "AS_GetRecords", {"C", -1}).at("rows"),
            Json::parse(R"([["SENT AS CBOR"]])"));
  client->Delete("/v1/objects/" + id);
}

TEST_F(HttpTest, TheOpenApiDescriptionHasEveryMethodWithItsArguments) {
  const Json doc = Body(server_->Client()->Get("/v1/openapi.json"));
  EXPECT_EQ(doc.at("openapi"), "3.1.0");
  ASSERT_TRUE(doc.at("paths").contains("/v1/objects"));
  ASSERT_TRUE(doc.at("paths").contains("/v1/objects/{id}"));
  size_t calls = 0;
  // Only methods that can be looked up by name and have a body are counted and checked.
  for (const server::MethodDef& method : server::Methods()) {
    if (!server::MethodByName(method.name) || method.body == nullptr) continue;
    ++calls;
    const std::string path = std::string("/v1/objects/{id}/calls/") + method.name;
    ASSERT_TRUE(doc.at("paths").contains(path)) << path;
    const Json& op = doc.at("paths").at(path).at("post");
    // The request schema has two forms under oneOf: index 0 lists the arguments in order under
    // prefixItems, and index 1 names them under properties.
    const Json& body = op.at("requestBody").at("content").at("application/json").at("schema");
    const Json& positional = body.at("oneOf").at(0).at("prefixItems");
    const Json& named = body.at("oneOf").at(1).at("properties");
    size_t in = 0;
    // Out arguments must appear in the 200 response's "out". Every other argument must appear in
    // both request forms, in order, with its title and its type.
    for (const server::ArgDef& arg : method.args) {
      if (arg.direction == server::ArgDirection::Out) {
        EXPECT_TRUE(op.at("responses").at("200").at("content").at("application/json").at("schema")
                        .at("properties").at("out").at("properties").contains(arg.name))
            << method.name << " " << arg.name;
        continue;
      }
      ASSERT_LT(in, positional.size()) << method.name;
      EXPECT_EQ(positional.at(in++).at("title"), arg.name) << method.name;
      EXPECT_EQ(named.at(arg.name).at("x-orvala-type"), server::ArgTypeName(arg.type));
    }
    // No argument may be listed in order that the method does not take.
    EXPECT_EQ(in, positional.size()) << method.name;
  }
  EXPECT_EQ(calls, 38u);  // the seven provider operations and the 31 methods
  // Every reference names a schema that is there.
  const std::string text = doc.dump();
  // Captures the schema name after the path of each $ref in the dumped text.
  const std::regex ref(R"re("\$ref":"#/components/schemas/([A-Za-z]+)")re");
  for (std::sregex_iterator it(text.begin(), text.end(), ref), end; it != end; ++it) {
    EXPECT_TRUE(doc.at("components").at("schemas").contains((*it)[1].str())) << (*it)[1];
  }
}

TEST_F(HttpTest, MetricsCountObjectsCallsLatencyAndRows) {
  auto client = server_->Client();
  const std::string id = NewObject(*client);
  CallOk(*client, id, "OpenDB");
  CallOk(*client, id, "AS_GetRecords", {"SelectEsercizi", -1});
  const std::string text = client->Get("/metrics")->body;
  // Series that end in "} " need only be present. The HTTP object count must be exactly 1, which
  // holds because every earlier test released its objects.
  for (const char* expected :
       {"orvala_objects{transport=\"http\"} 1\n", "orvala_objects{transport=\"socket\"} ",
        "orvala_connections{transport=\"http\"} ",
        "orvala_calls_total{transport=\"http\",method=\"OpenDB\",status=\"0x00000000\"} ",
        "orvala_calls_total{transport=\"http\",method=\"AS_GetRecords\",status=\"0x00000000\"} ",
        "orvala_call_seconds_bucket{transport=\"http\",le=\"+Inf\"} ",
        "orvala_call_seconds_count{transport=\"http\"} ", "# TYPE orvala_call_seconds histogram\n",
        "orvala_rows_fetched_total ", "orvala_rows_applied_total "}) {
    EXPECT_NE(text.find(expected), std::string::npos) << expected << "\n" << text;
  }
  const std::regex fetched("orvala_rows_fetched_total ([0-9]+)");
  std::smatch m;
  ASSERT_TRUE(std::regex_search(text, m, fetched));
  // The counter is cumulative, so it is at least the three rows just fetched.
  EXPECT_GE(std::stoi(m[1]), 3);
  client->Delete("/v1/objects/" + id);
}

// An apply whose failed row exceeds MaxErrors is rolled back whole: the
// rows before that row are not in the database, and not counted applied.
TEST_F(HttpTest, AnApplyRolledBackCountsNoRowApplied) {
  auto client = server_->Client();
  const std::regex applied_total("orvala_rows_applied_total ([0-9]+)");
  // Reads the cumulative count of applied rows from the metrics, and throws if it is not there.
  auto applied_rows = [&] {
    const std::string text = client->Get("/metrics")->body;
    std::smatch m;
    if (!std::regex_search(text, m, applied_total)) throw Error("no rows applied in " + text);
    return std::stoll(m[1]);
  };
  const long long before = applied_rows();
  const std::string id = NewObject(*client);
  CallOk(*client, id, "OpenDB");
  CallOk(*client, id, "AS_GetRecords", {"SelectArticoli", -1});
  // The second row sets a required field to null, which the database refuses.
  const Json delta = Json::parse(R"({"modify":[
      {"old":{"CODICE":"ART010"},"new":{"DESCRIZIONE":"NEVER COMMITTED"}},
      {"old":{"CODICE":"ART011"},"new":{"DESCRIZIONE":null}}]})");
  // With MaxErrors 0, the one failed row is enough to reject the whole apply.
  const Json reply = CallOk(*client, id, "AS_ApplyUpdates",
                            Json{{"ProviderName", "SelectArticoli"}, {"Delta", delta},
                                 {"MaxErrors", 0}});
  // Only the failing row is counted in errorCount.
  EXPECT_EQ(reply.at("errorCount"), 1) << reply.dump();
  CallOk(*client, id, "AddProvider",
         {"R", "select descrizione from articoli where codice = 'ART010'"});
  // The first row's new description must not be in the database.
  EXPECT_NE(CallOk(*client, id, "AS_GetRecords", {"R", -1}).at("rows"),
            Json::parse(R"([["NEVER COMMITTED"]])"));
  // Rows from a rolled-back apply do not add to the counter.
  EXPECT_EQ(applied_rows(), before);
  EXPECT_EQ(client->Delete("/v1/objects/" + id)->status, 204);
}

// A raw loopback connection to the endpoint, for requests that no HTTP
// client would send.
class RawConnection {
 public:
  // Opens a blocking TCP connection to the port on loopback, and throws if it cannot connect.
  explicit RawConnection(int port) : fd_(socket(AF_INET, SOCK_STREAM, 0)) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
      throw Error("cannot connect");
    }
  }
  ~RawConnection() { close(fd_); }
  void Send(const std::string& text) {
    // MSG_NOSIGNAL makes a send to a closed peer fail instead of raising SIGPIPE. A partial send
    // also counts as failure.
    if (send(fd_, text.data(), text.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(text.size())) {
      throw Error("cannot send");
    }
  }
  // What the server sends until it closes the connection (or, when given,
  // until `until` has come), or what came within the patience.
  std::string ReadToEnd(const std::string& until = "") {
    std::string text;
    const auto deadline = std::chrono::steady_clock::now() + kPatience;
    while (std::chrono::steady_clock::now() < deadline) {
      pollfd p{fd_, POLLIN, 0};
      // A 100 ms poll lets the loop check the deadline again when nothing has arrived.
      if (poll(&p, 1, 100) <= 0) continue;
      char chunk[4096];
      const ssize_t n = recv(fd_, chunk, sizeof chunk, 0);
      // 0 means the server closed the connection, and below 0 means the read failed. Either way,
      // what came so far is returned.
      if (n <= 0) return text;
      text.append(chunk, static_cast<size_t>(n));
      // With an empty `until`, reading goes on until the connection closes.
      if (!until.empty() && text.find(until) != std::string::npos) return text;
    }
    // The marker tells callers that the connection was still open at the deadline.
    return text + "<still open>";
  }

 private:
  int fd_;
};

TEST(HttpLimitsTest, TheOperatorsLimitsHold) {
  // Limits are set low so that the test can reach them: 8 connections, a 1M frame and a frame
  // timeout of 2.
  WebServer server({"--max-connections", "8", "--max-frame-size", "1M", "--frame-timeout", "2"});
  // Connections beyond the 8 served at once are told so. The idle ones
  // are opened one at a time, each once the server serves the one before
  // (its accept queue is short).
  auto client = server.Client();
  // One deadline bounds every wait in this test, including those inside status_until.
  const auto deadline = std::chrono::steady_clock::now() + kPatience;
  std::vector<std::unique_ptr<RawConnection>> idle;
  const std::regex open_now("orvala_connections\\{transport=\"http\"\\} ([0-9]+)");
  // Seven idle connections plus the connection of each status request make the 8 the server
  // serves.
  for (int i = 0; i < 7; ++i) {
    idle.push_back(std::make_unique<RawConnection>(server.port()));
    for (;;) {
      const std::string text = client->Get("/metrics")->body;
      std::smatch m;
      ASSERT_TRUE(std::regex_search(text, m, open_now));
      // For example, after the first idle connection (i = 0), the gauge must read 2.
      if (std::stoi(m[1]) == i + 2) break;  // the idle ones and this request's
      ASSERT_LT(std::chrono::steady_clock::now(), deadline);
      std::this_thread::sleep_for(5ms);
    }
  }
  // Asks until the answer has `status` (the last connection reaches its
  // thread, or the idle ones leave theirs, in its own time).
  auto status_until = [&](int status) {
    // Stops at the wanted status, at a missing answer or at the deadline.
    httplib::Result answer = client->Get("/v1/status");
    while (answer && answer->status != status && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(5ms);
      answer = client->Get("/v1/status");
    }
    return answer;
  };
  // An eighth idle connection fills the limit, so the next status request is the ninth connection
  // and is refused with 503.
  idle.push_back(std::make_unique<RawConnection>(server.port()));
  const httplib::Result refused = status_until(503);
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->status, 503);
  EXPECT_EQ(Body(refused).at("error"), "too many connections");
  // The connections close in their destructors, which frees the server's slots.
  idle.clear();
  const httplib::Result served = status_until(200);
  ASSERT_TRUE(served);
  EXPECT_EQ(served->status, 200);
  // A body larger than the limit is refused before it is read.
  RawConnection large(server.port());
  // 100000000 bytes is far over the 1M limit. No body follows, so the reply must come before any
  // body is read.
  large.Send(std::string("POST /v1/objects HTTP/1.1\r\nHost: x\r\nAuthorization: Bearer ") +
             kSecret + "\r\nContent-Length: 100000000\r\n\r\n");
  // rfind at position 0 checks that the reply begins with the 413 status line.
  EXPECT_EQ(large.ReadToEnd("\r\n\r\n").rfind("HTTP/1.1 413", 0), 0u);

  // A request that stops halfway is dropped after the frame time.
  RawConnection stalled(server.port());
  // The headers never end, so the server waits for the rest until the frame timeout.
  stalled.Send("POST /v1/objects HTTP/1.1\r\nHost: x\r\n");
  const std::string dropped = stalled.ReadToEnd();
  // Without the marker, the server closed the connection before the deadline.
  EXPECT_EQ(dropped.find("<still open>"), std::string::npos);
  // No 201 means the half request created no object.
  EXPECT_EQ(dropped.find("201"), std::string::npos) << dropped;

  const std::string metrics = client->Get("/metrics")->body;
  // Each refusal is counted with its reason.
  for (const char* reason : {"body_size", "connections"}) {
    EXPECT_NE(metrics.find(std::string("reason=\"") + reason + "\"} "), std::string::npos)
        << reason << "\n" << metrics;
  }
}

TEST(HttpIdleTest, AnObjectUnusedForTheIdleTimeIsReleased) {
  // Objects left unused for 1 are released.
  WebServer server({"--http-idle-timeout", "1"});
  auto client = server.Client();
  const std::string id = NewObject(*client);
  CallOk(*client, id, "OpenDB");
  const auto deadline = std::chrono::steady_clock::now() + kPatience;
  // Status requests do not touch the object, so they do not keep it alive.
  while (Body(client->Get("/v1/status")).at("objects").at("http") != 0) {
    ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "the idle object was not released";
    std::this_thread::sleep_for(100ms);
  }
  // A released object is unknown, like one that was deleted.
  EXPECT_EQ(Call(*client, id, "OpenDB")->status, 404);
}

// TLS with the TCP listener's options: the server's certificate, and
// client certificates that stand in for the secret.
class HttpTlsTest : public ::testing::Test {
 protected:
  // certificates_ is declared before authority_, so its directory exists when the authority is
  // built from its path.
  HttpTlsTest() : authority_(certificates_.path(), "Orvala Test Authority") {
    // A refused handshake closes the socket under the client's TLS write.
    signal(SIGPIPE, SIG_IGN);
    server_files_ = authority_.Issue("server", "IP:127.0.0.1");
    client_files_ = authority_.Issue("client", "DNS:client");
  }

  // Every client checks the server's certificate against the test authority. with_certificate adds
  // the client's certificate and key.
  std::unique_ptr<httplib::SSLClient> Client(int port, bool with_certificate) {
    auto client = with_certificate
                      ? std::make_unique<httplib::SSLClient>("127.0.0.1", port,
                                                             client_files_.cert.string(),
                                                             client_files_.key.string())
                      : std::make_unique<httplib::SSLClient>("127.0.0.1", port);
    client->set_ca_cert_path(authority_.cert().c_str());
    client->enable_server_certificate_verification(true);
    client->set_read_timeout(60, 0);
    return client;
  }

  testing::TempDir certificates_;
  testing::TestAuthority authority_;
  testing::CertificateFiles server_files_, client_files_;
};

TEST_F(HttpTlsTest, TheEndpointSpeaksTlsWithTheListenersCertificate) {
  WebServer server({"--tls-cert", server_files_.cert.string(), "--tls-key",
                    server_files_.key.string()});
  // No client certificate is needed here, since the server has no client CA, so the secret is
  // enough.
  auto client = Client(server.port(), false);
  client->set_bearer_token_auth(kSecret);
  const std::string id = NewObject(*client);
  EXPECT_EQ(CallOk(*client, id, "OpenDB").at("status"), "0x00000000");
  EXPECT_EQ(client->Delete("/v1/objects/" + id)->status, 204);
  // Without the secret, still refused; in plain text, not served at all.
  auto anonymous = Client(server.port(), false);
  // TLS alone does not replace the secret.
  EXPECT_EQ(anonymous->Post("/v1/objects", "", "application/json")->status, 401);
  httplib::Client plain("127.0.0.1", server.port());
  plain.set_bearer_token_auth(kSecret);
  const auto refused = plain.Post("/v1/objects", "", "application/json");
  // A plain HTTP client may get no answer or an error, but never a created object.
  EXPECT_TRUE(!refused || refused->status != 201);
}

TEST_F(HttpTlsTest, AClientCertificateStandsInForTheSecret) {
  // No secret is given (false), so the client certificate is the only credential.
  WebServer server({"--tls-cert", server_files_.cert.string(), "--tls-key",
                    server_files_.key.string(), "--tls-client-ca", authority_.cert().string()},
                   false);
  auto client = Client(server.port(), true);
  const std::string id = NewObject(*client);
  EXPECT_EQ(CallOk(*client, id, "OpenDB").at("status"), "0x00000000");
  EXPECT_EQ(client->Delete("/v1/objects/" + id)->status, 204);
  // A client without a certificate does not get through the handshake.
  EXPECT_FALSE(Client(server.port(), false)->Post("/v1/objects", "", "application/json"));
}

TEST_F(HttpTlsTest, WithTheSecretAndClientCertificatesARequestNeedsBoth) {
  WebServer server({"--tls-cert", server_files_.cert.string(), "--tls-key",
                    server_files_.key.string(), "--tls-client-ca", authority_.cert().string()});
  auto client = Client(server.port(), true);
  // A valid certificate without the secret is refused with 401.
  EXPECT_EQ(client->Post("/v1/objects", "", "application/json")->status, 401);
  client->set_bearer_token_auth(kSecret);
  const std::string id = NewObject(*client);
  EXPECT_EQ(client->Delete("/v1/objects/" + id)->status, 204);
}

TEST(HttpOptionsTest, ANonLoopbackAddressWithoutTlsIsRefused) {
  testing::TempDir dir;
  const auto secret = dir / "secret";
  std::ofstream(secret) << kSecret << "\n";
  chmod(secret.c_str(), 0600);
  // WebServer waits for a port to be logged, but this run is expected to exit instead, so the
  // program is started directly.
  std::vector<std::string> argv{testing::ServerProgramPath(), "--headless", "--http",
                                "0.0.0.0:0", "--secret-file", secret.string()};
  // The registry and runtime directories are passed to the child through its environment.
  const auto registry = dir / "registry";
  const auto run = dir / "run";
  std::filesystem::create_directories(registry);
  std::filesystem::create_directories(run);
  // The runtime directory is readable, writable and searchable by its owner only.
  std::filesystem::permissions(run, std::filesystem::perms::owner_all);
  testing::ChildProcess server(argv, {"ORVALA_REGISTRY_DIR=" + registry.string(),
                                      "ORVALA_RUNTIME_DIR=" + run.string()},
                               dir / "server.log");
  // The server exits with code 1 rather than listening on every address without TLS.
  EXPECT_EQ(server.Wait(), 1);
  std::ifstream log(dir / "server.log");
  const std::string text((std::istreambuf_iterator<char>(log)), {});
  EXPECT_NE(text.find("is not a loopback address"), std::string::npos) << text;
}

}  // namespace
}  // namespace orvala::http
