// The discovery probe against test servers in network namespaces that tests/support/test_network.sh builds.
#include "discovery.hpp"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sched.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <asio/co_spawn.hpp>
#include <asio/io_context.hpp>
#include <asio/post.hpp>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;
using ravolen::CommandOutcome;

// The exact text a call hands over as its successful outcome when no reply arrives in time; the
// timeout test compares against it byte for byte.
constexpr const char* timeout_text = R"({"server_address": ["Timeout: No response received"]})";

// An unset variable comes back as an empty string, so callers test emptiness instead of null; the
// guard refuses an empty namespace name.
std::string env(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr ? value : "";
}

// The identity of a network namespace, or nothing when it cannot be read.
std::optional<std::pair<dev_t, ino_t>> namespace_id(const std::string& path) {
  // Device and inode of the namespace file together identify a namespace: two paths name the same
  // network namespace exactly when both numbers match.
  struct stat info {};
  if (stat(path.c_str(), &info) != 0) return std::nullopt;
  return std::pair{info.st_dev, info.st_ino};
}

// Aborts instead of failing a test, so that after a refused check no test body runs and nothing is
// sent.
[[noreturn]] void refuse(const std::string& why) {
  std::fprintf(stderr,
               "discovery_netns_test: %s.\nThis binary broadcasts on its network; it runs only inside the "
               "namespaces that tests/support/test_network.sh builds.\n",
               why.c_str());
  std::abort();
}

// Refuses to run anything unless this process sits in the client namespace of a test network, so that the
// probe never goes out on the machine's real interfaces.
class TestNetworkGuard : public testing::Environment {
 public:
  // Checks in order that the three names are set and exist, that they name distinct namespaces,
  // that this process is in the client one, and that none of them is the initial namespace or the
  // driver's own.
  void SetUp() override {
    if (geteuid() != 0) return;  // without root every test skips itself and nothing is sent
    const std::string names[] = {env("RAVOLEN_NETNS_CLIENT"), env("RAVOLEN_NETNS_SERVER"),
                                 env("RAVOLEN_NETNS_ISOLATED")};
    // Kept as a set, so two names that point at one namespace collapse into one entry; for
    // example, server and isolated naming the same namespace leave two ids and the size check
    // aborts.
    std::set<std::pair<dev_t, ino_t>> ids;
    for (const auto& name : names) {
      if (name.empty()) refuse("the test network's namespace names are not set");
      const auto id = namespace_id("/run/netns/" + name);
      if (!id) refuse("namespace " + name + " does not exist");
      ids.insert(*id);
    }
    if (ids.size() != 3) refuse("the test namespaces are not three distinct namespaces");
    const auto self = namespace_id("/proc/self/ns/net");
    // The process's own namespace identity must equal that of the client namespace, which is the
    // first of the three names.
    if (!self || *self != *namespace_id("/run/netns/" + names[0])) refuse("not running in the client namespace");
    // Unreadable inside some sandboxes; the driver's own namespace below is checked in any case.
    const auto initial = namespace_id("/proc/1/ns/net");
    if (initial && ids.contains(*initial)) refuse("a test namespace is the initial network namespace");
    const std::string outer_text = env("RAVOLEN_NETNS_OUTER");
    if (outer_text.empty()) refuse("the driver's own namespace is not named");
    for (const auto& id : ids) {
      // The driver passes its namespace as decimal device, a colon and decimal inode; for example,
      // device 4 and inode 12345 give "4:12345", which is compared with each test namespace
      // written the same way.
      if (outer_text == std::to_string(id.first) + ":" + std::to_string(id.second)) {
        refuse("a test namespace is the network that the driver ran in");
      }
    }
  }
};

// Registering during static initialisation makes gtest run the guard's SetUp before any test; the
// pointer is kept only so that the call is made.
const testing::Environment* const guard = testing::AddGlobalTestEnvironment(new TestNetworkGuard);

void enter_namespace(const std::string& name) {
  const std::string path = "/run/netns/" + name;
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) throw std::system_error(errno, std::system_category(), "open " + path);
  // setns with CLONE_NEWNET moves only the calling thread, which is why callers do this on a
  // thread of their own.
  const int result = setns(fd, CLONE_NEWNET);
  // errno is saved before close, which could overwrite it.
  const int error = errno;
  close(fd);
  if (result != 0) throw std::system_error(error, std::system_category(), "setns " + name);
}

// Runs `body` on a thread of its own inside the named namespace; the rest of the process stays where it is.
template <typename Body>
auto run_in_namespace(const std::string& name, Body body) {
  // The task captures name and body by reference; they stay valid because the thread is joined
  // before this function returns.
  std::packaged_task<decltype(body())()> task([&] {
    enter_namespace(name);
    return body();
  });
  auto result = task.get_future();
  // The caller blocks until body has finished; an exception from enter_namespace or from body is
  // rethrown by result.get().
  std::thread(std::move(task)).join();
  return result.get();
}

// True when a fresh socket can bind 0.0.0.0:port, so no socket of the call holds it any more.
bool port_is_free(std::uint16_t port) {
  const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) throw std::system_error(errno, std::system_category(), "socket");
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_ANY);
  // bind fails while any socket in this process's namespace still holds the port, for example the
  // call's own socket if it has not been closed yet.
  const bool free = bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
  close(fd);
  return free;
}

// One datagram as the server received it.
struct Probe {
  std::string payload;
  std::string destination;  // the address in the datagram's IP header
  // Filled by recvmsg; its port is the one the call's socket sent from.
  sockaddr_in source{};
  std::uint16_t source_port() const { return ntohs(source.sin_port); }
};

// A default Plan waits for one probe, answers nothing, waits no delay and would reply from the
// bound socket.
struct Plan {
  std::function<std::vector<std::string>(const Probe&)> replies = [](const Probe&) {
    return std::vector<std::string>{};
  };
  std::chrono::milliseconds delay{0};
  bool from_other_port = false;  // answer from a second socket, not from the one on the servers' port
  // Number of datagrams the server waits for before its thread ends.
  std::size_t probes = 1;
  std::function<void()> before_reply = [] {};  // runs on the server's thread just before it answers
};

// A server in the server namespace that listens on the servers' port and answers each probe as planned.
class ProbeServer {
 public:
  // Blocks until the server thread has entered the server namespace and bound the port, or has
  // failed; a set-up failure is rethrown here through ready.get(), so no call is sent before the
  // server listens.
  explicit ProbeServer(Plan plan) : plan_(std::move(plan)) {
    std::promise<void> bound;
    auto ready = bound.get_future();
    thread_ = std::thread([this, bound = std::move(bound)]() mutable { serve(bound); });
    ready.get();
  }
  // Waits until serve returns, which is after plan_.probes probes or after a 10-second wait in
  // which nothing arrived.
  ~ProbeServer() { thread_.join(); }

  // Returns a copy taken under the lock, because the server thread may append while a test reads.
  std::vector<Probe> probes() {
    std::lock_guard lock(mutex_);
    return probes_;
  }

 private:
  // Runs on the server's own thread; the try block covers only set-up, whose outcome is handed to
  // the constructor through the promise.
  void serve(std::promise<void>& bound) {
    int fd = -1;
    try {
      enter_namespace(env("RAVOLEN_NETNS_SERVER"));
      fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
      const int on = 1;
      sockaddr_in address{};
      address.sin_family = AF_INET;
      address.sin_port = htons(ravolen::discovery_port);
      address.sin_addr.s_addr = htonl(INADDR_ANY);
      // IP_PKTINFO makes recvmsg report the destination address each datagram carried, which
      // receive stores in Probe::destination.
      if (fd < 0 || setsockopt(fd, IPPROTO_IP, IP_PKTINFO, &on, sizeof on) != 0 ||
          bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        // errno comes from whichever of socket, setsockopt or bind failed.
        throw std::system_error(errno, std::system_category(), "test server set-up");
      }
      bound.set_value();
    } catch (...) {
      if (fd >= 0) close(fd);
      bound.set_exception(std::current_exception());
      return;
    }
    for (std::size_t n = 0; n < plan_.probes; ++n) {
      pollfd waiting{fd, POLLIN, 0};
      // Waits at most 10 seconds for each probe; on a timeout or a poll error the loop ends early
      // and fewer probes than planned are recorded.
      if (poll(&waiting, 1, 10'000) != 1) break;
      const Probe probe = receive(fd);
      {
        std::lock_guard lock(mutex_);
        probes_.push_back(probe);
      }
      std::this_thread::sleep_for(plan_.delay);
      plan_.before_reply();
      // A fresh unbound socket is given a different source port by its first sendto, so the reply
      // does not come from the servers' port.
      const int sender = plan_.from_other_port ? socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0) : fd;
      for (const auto& reply : plan_.replies(probe)) {
        // Every reply goes back to the probe's source address and port, that is to the call's own
        // socket.
        sendto(sender, reply.data(), reply.size(), 0, reinterpret_cast<const sockaddr*>(&probe.source),
               sizeof probe.source);
      }
      if (sender != fd) close(sender);
    }
    close(fd);
  }

  static Probe receive(int fd) {
    Probe probe;
    char payload[2048];
    // Room for the control messages, aligned as cmsghdr needs, so that CMSG_FIRSTHDR and CMSG_DATA
    // can read in place.
    alignas(cmsghdr) char control[256];
    iovec part{payload, sizeof payload};
    msghdr message{};
    message.msg_name = &probe.source;
    message.msg_namelen = sizeof probe.source;
    message.msg_iov = &part;
    message.msg_iovlen = 1;
    message.msg_control = control;
    message.msg_controllen = sizeof control;
    const ssize_t size = recvmsg(fd, &message, 0);
    // On a failed receive the probe stays empty, with no payload and no destination.
    if (size < 0) return probe;
    probe.payload.assign(payload, static_cast<std::size_t>(size));
    // Walks every control message and keeps the destination from the packet-info one; any other
    // message is ignored.
    for (cmsghdr* c = CMSG_FIRSTHDR(&message); c != nullptr; c = CMSG_NXTHDR(&message, c)) {
      if (c->cmsg_level == IPPROTO_IP && c->cmsg_type == IP_PKTINFO) {
        const auto* info = reinterpret_cast<const in_pktinfo*>(CMSG_DATA(c));
        char text[INET_ADDRSTRLEN] = "";
        inet_ntop(AF_INET, &info->ipi_addr, text, sizeof text);
        probe.destination = text;
      }
    }
    return probe;
  }

  Plan plan_;
  std::mutex mutex_;
  std::vector<Probe> probes_;
  std::thread thread_;
};

// A call's outcome with the time from run_calls's start to its completion handler.
struct Answer {
  CommandOutcome outcome;
  std::chrono::steady_clock::duration elapsed;
};

// Runs calls of the command on one io_context until all have answered. `on_answer` runs in each call's
// completion handler, that is at the moment the outcome is handed over.
std::vector<Answer> run_calls(std::size_t count, const std::function<void()>& on_answer = [] {}) {
  asio::io_context io;
  std::vector<Answer> answers;
  const auto start = std::chrono::steady_clock::now();
  for (std::size_t i = 0; i < count; ++i) {
    // Each call is its own coroutine on the same io_context, so several calls overlap on one
    // thread; an exception from a call is rethrown out of io.run().
    asio::co_spawn(io, ravolen::send_and_receive_udp(), [&](std::exception_ptr error, CommandOutcome outcome) {
      if (error) std::rethrow_exception(error);
      on_answer();
      // Every call's elapsed time is measured from the same start.
      answers.push_back({std::move(outcome), std::chrono::steady_clock::now() - start});
    });
  }
  // Returns once every spawned call has completed.
  io.run();
  return answers;
}

class DiscoveryProbe : public testing::Test {
 protected:
  void SetUp() override {
    if (geteuid() != 0) {
      // Skipping here matches the guard, which checks nothing without root.
      GTEST_SKIP() << "needs root: these tests build network namespaces (tests/support/test_network.sh, as CI does as root)";
    }
  }

  // One call against a server that follows `plan`; checks the probe on the wire and that the call's port was
  // released before its outcome was handed over.
  Answer call_once(Plan plan) {
    // Constructed first, so that the server is listening before the call sends its probe.
    ProbeServer server(std::move(plan));
    std::optional<bool> released;
    // The port check runs inside the completion handler, at the moment the outcome is handed over;
    // if no probe had arrived, released stays empty and the expectation below fails.
    auto answers = run_calls(1, [&] {
      const auto probes = server.probes();
      if (!probes.empty()) released = port_is_free(probes[0].source_port());
    });
    const auto probes = server.probes();
    EXPECT_EQ(probes.size(), 1u);
    if (!probes.empty()) {
      EXPECT_EQ(probes[0].payload, "Ravolen App");
      EXPECT_EQ(probes[0].destination, "255.255.255.255");
      EXPECT_EQ(probes[0].source.sin_addr.s_addr, inet_addr("192.0.2.1"));
      // The call must send from a port of its own, not from the servers' port.
      EXPECT_NE(probes[0].source_port(), ravolen::discovery_port);
    }
    EXPECT_EQ(released, std::optional<bool>(true)) << "the call's socket was still open when it answered";
    // at throws if the call produced no answer.
    return std::move(answers.at(0));
  }
};

// Every probe gets the same list of replies, sent in order after the delay.
Plan replying(std::vector<std::string> replies, std::chrono::milliseconds delay = 0ms, bool from_other_port = false) {
  Plan plan;
  plan.replies = [replies](const Probe&) { return replies; };
  plan.delay = delay;
  plan.from_other_port = from_other_port;
  return plan;
}

TEST_F(DiscoveryProbe, AnswersWithTheFirstReplyAsText) {
  using namespace std::string_literals;
  const std::string too_long = R"x({"server_address": ["Message too long (os error 90)"]})x";
  struct Case {
    const char* name;
    Plan plan;
    std::string text;
  };
  // Per these cases, a reply of 1024 bytes comes through whole while 1025 or more bytes give the
  // too-long text; each invalid UTF-8 sequence, the lone 0xff and the cut-off two bytes alike,
  // becomes one replacement character EF BF BD; the s literals keep the embedded NUL.
  const Case cases[] = {
      {"server address list", replying({R"({"server_address": ["192.0.2.2:8080", "192.0.2.2:8081"]})"}),
       R"({"server_address": ["192.0.2.2:8080", "192.0.2.2:8081"]})"},
      {"exactly 1024 bytes", replying({std::string(1024, 'x')}), std::string(1024, 'x')},
      {"1025 bytes", replying({std::string(1025, 'x')}), too_long},
      {"4000 bytes", replying({std::string(4000, 'x')}), too_long},
      {"empty datagram", replying({""}), ""},
      {"invalid UTF-8", replying({"ok \xff end \xe2\x82"}), "ok \xEF\xBF\xBD end \xEF\xBF\xBD"},
      {"quotes, backslashes, controls, NUL, line break", replying({"a\"b\\c\t\x01\0z\r\n"s}),
       "a\"b\\c\t\x01\0z\r\n"s},
      {"only the first of two replies", replying({"first", "second"}), "first"},
      {"a reply from another port", replying({"other port"}, 0ms, true), "other port"},
      {"a reply shortly before the deadline", replying({"late but in time"}, 2500ms), "late but in time"},
  };
  // Each case gets a fresh server and a fresh call; SCOPED_TRACE tags any failure with the case's
  // name.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Answer answer = call_once(c.plan);
    // has_value means the call succeeded; otherwise error() holds the failure text shown with the
    // assertion.
    ASSERT_TRUE(answer.outcome.has_value()) << answer.outcome.error();
    EXPECT_EQ(*answer.outcome, c.text);
  }
}

TEST_F(DiscoveryProbe, TimesOutThreeSecondsAfterTheSend) {
  struct Case {
    const char* name;
    Plan plan;
  };
  const Case cases[] = {
      {"no reply", Plan{}},
      {"a reply after the deadline", replying({"too late"}, 4000ms)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Answer answer = call_once(c.plan);
    ASSERT_TRUE(answer.outcome.has_value()) << answer.outcome.error();
    EXPECT_EQ(*answer.outcome, timeout_text);
    // The outcome must not come before reply_timeout has passed since run_calls began.
    EXPECT_GE(answer.elapsed, ravolen::reply_timeout);
  }
}

TEST_F(DiscoveryProbe, TakesAReplyThatIsReadyWhenTheDeadlinePasses) {
  asio::io_context io;
  Plan plan = replying({"ready at the deadline"}, 1s);
  // Hold the call's thread from before the reply comes until after the deadline, so that both are due at the
  // same wake-up.
  plan.before_reply = [&io] {
    // Timeline: the probe arrives near 0 s, the server waits 1 s, blocks the io_context's only
    // thread with a posted 3 s sleep, waits 200 ms and replies near 1.2 s; the call's thread is
    // busy until about 4 s, past the deadline, so reply and timer are both due when it wakes.
    asio::post(io, [] { std::this_thread::sleep_for(3s); });
    std::this_thread::sleep_for(200ms);
  };
  ProbeServer server(plan);
  std::optional<CommandOutcome> outcome;
  const auto start = std::chrono::steady_clock::now();
  asio::co_spawn(io, ravolen::send_and_receive_udp(), [&](std::exception_ptr error, CommandOutcome result) {
    if (error) std::rethrow_exception(error);
    outcome = std::move(result);
  });
  io.run();
  ASSERT_TRUE(outcome.has_value());
  EXPECT_GE(std::chrono::steady_clock::now() - start, ravolen::reply_timeout);
  // The reply must win over the deadline that passed while the thread was blocked.
  EXPECT_EQ(*outcome, CommandOutcome("ready at the deadline"));
}

TEST_F(DiscoveryProbe, FailsTheCallWhenTheProbeCannotBeSent) {
  // The whole io_context runs on a thread inside the isolated namespace, where the test expects
  // the send to fail; the main thread stays in the client namespace.
  const auto answers = run_in_namespace(env("RAVOLEN_NETNS_ISOLATED"), [] { return run_calls(1); });
  ASSERT_EQ(answers.size(), 1u);
  ASSERT_FALSE(answers[0].outcome.has_value()) << *answers[0].outcome;
  EXPECT_EQ(answers[0].outcome.error(), "Network is unreachable (os error 101)");
}

TEST_F(DiscoveryProbe, OverlappingCallsUseTheirOwnPortsAndAnswers) {
  Plan plan;
  // The server waits for two probes; each reply names the port its probe came from, so every
  // answer shows which socket it reached.
  plan.probes = 2;
  plan.replies = [](const Probe& probe) {
    return std::vector<std::string>{"for port " + std::to_string(probe.source_port())};
  };
  ProbeServer server(plan);
  const auto answers = run_calls(2);
  const auto probes = server.probes();
  ASSERT_EQ(probes.size(), 2u);
  // Two overlapping calls must use two different ports.
  ASSERT_NE(probes[0].source_port(), probes[1].source_port());
  std::set<std::string> expected, got;
  for (const auto& probe : probes) expected.insert("for port " + std::to_string(probe.source_port()));
  for (const auto& answer : answers) {
    ASSERT_TRUE(answer.outcome.has_value()) << answer.outcome.error();
    got.insert(*answer.outcome);
  }
  // Compared as sets, because the two calls can complete in either order.
  EXPECT_EQ(got, expected);
}

TEST_F(DiscoveryProbe, DroppedCallLeavesNoSocketAndNoAnswer) {
  ProbeServer server(Plan{});  // takes the probe and never answers
  bool answered = false;
  auto io = std::make_unique<asio::io_context>();
  asio::co_spawn(*io, ravolen::send_and_receive_udp(), [&](std::exception_ptr, CommandOutcome) { answered = true; });
  // Pumps the io_context in 20 ms slices, at most 250 times or 5 seconds, until the server has
  // recorded the probe.
  for (int i = 0; i < 250 && server.probes().empty(); ++i) io->run_for(20ms);
  io->run_for(100ms);  // the call now waits in its receive
  const auto probes = server.probes();
  ASSERT_EQ(probes.size(), 1u);
  const std::uint16_t port = probes[0].source_port();
  // While the call waits for a reply, its port must still be taken.
  ASSERT_FALSE(port_is_free(port)) << "the call should hold its socket while it waits";

  // The test expects this to release the call's port and never to run the completion handler.
  io.reset();  // destroys the suspended call with everything it holds

  EXPECT_TRUE(port_is_free(port));
  EXPECT_FALSE(answered);
}

}  // namespace
