// The spooler for real: raw CUPS queues whose device is a loopback listener.
// Needs a running CUPS scheduler (scripts/test-services/cups.sh starts one).
#include <cups/cups.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <future>
#include <thread>
#include <vector>

#include "shell/common/text.h"
#include "shell/printer/printer_service.h"
#include "tests/printer/command_outcome.h"
#include "tests/printer/loopback_listener.h"
#include "tests/support/call_sync.h"

namespace vendoria::printer {
namespace {

using testing::LoopbackListener;
using testing::Outcome;
using testing::SampleTicket;

bool RunQuietly(const std::string& command) { return std::system((command + " >/dev/null 2>&1").c_str()) == 0; }

// A raw queue, named for this process alone, that sends its jobs to a
// loopback listener; removed again at the end.
class RawQueue {
 public:
  explicit RawQueue(const std::string& stem) {
    static std::atomic<int> counter{0};
    name_ = stem + "_" + std::to_string(getpid()) + "_" + std::to_string(counter++);
    added_ = listener_.ok() && RunQuietly("lpadmin -p " + name_ + " -E -v socket://127.0.0.1:" +
                                   std::to_string(listener_.port()));
  }
  ~RawQueue() {
    if (added_) RunQuietly("lpadmin -x " + name_);
  }
  bool added() const { return added_; }
  const std::string& name() const { return name_; }
  LoopbackListener& listener() { return listener_; }

 private:
  LoopbackListener listener_;
  std::string name_;
  bool added_ = false;
};

// The states of every job that `queue` has had, read back from the
// scheduler once none of them is waiting or printing any more (or after
// 20 s).
std::vector<ipp_jstate_t> FinalJobStates(const std::string& queue) {
  auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  for (;;) {
    cups_job_t* jobs = nullptr;
    int count = cupsGetJobs2(CUPS_HTTP_DEFAULT, &jobs, queue.c_str(), /*myjobs=*/0, CUPS_WHICHJOBS_ALL);
    std::vector<ipp_jstate_t> states;
    bool settled = true;
    for (int i = 0; i < count; ++i) {
      states.push_back(jobs[i].state);
      settled = settled && jobs[i].state >= IPP_JSTATE_CANCELED;
    }
    cupsFreeJobs(count, jobs);
    if (settled || std::chrono::steady_clock::now() > give_up) return states;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
}

using JobStates = std::vector<ipp_jstate_t>;

class CupsSpoolerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!RunQuietly("lpstat -r | grep -q 'is running'")) FAIL() << "no CUPS scheduler: run scripts/test-services/cups.sh";
  }
};

TEST_F(CupsSpoolerTest, ListShowsQueuesInTheSchedulersOrder) {
  RawQueue b("vendoria_list_b"), a("Vendoria_list_a");
  ASSERT_TRUE(a.added() && b.added());
  auto answer = vendoria::testing::CallSync("printer_list", Payload(Json::object()), nullptr);
  ASSERT_TRUE(answer.ok) << answer.text;
  Json list = Json::parse(answer.text);
  int index_a = -1, index_b = -1;
  for (size_t i = 0; i < list.size(); ++i) {
    if (list[i]["name"] == a.name()) index_a = static_cast<int>(i);
    if (list[i]["name"] == b.name()) index_b = static_cast<int>(i);
  }
  ASSERT_GE(index_a, 0) << answer.text;
  ASSERT_GE(index_b, 0) << answer.text;
  EXPECT_LT(index_a, index_b);  // the scheduler sorts names without regard to case
  EXPECT_NE(answer.text.find("{\"name\":\"" + a.name() + "\",\"address\":\"system:" + a.name() +
                             "\",\"kind\":\"system\"}"),
            std::string::npos)
      << answer.text;
}

TEST_F(CupsSpoolerTest, CheckMatchesTheExactName) {
  RawQueue queue("vendoria_check");
  ASSERT_TRUE(queue.added());
  EXPECT_EQ(Outcome(PrinterCheck("system:" + queue.name())), "ok null");
  std::string upper = queue.name();
  for (char& c : upper) c = static_cast<char>(toupper(static_cast<unsigned char>(c)));
  EXPECT_EQ(Outcome(PrinterCheck("system:" + upper)),
            "err L\u2019imprimante \u00ab " + upper + " \u00bb n\u2019est plus install\u00e9e.");
}

TEST_F(CupsSpoolerTest, WriteDeliversTheTicketUnchanged) {
  for (size_t size : {size_t{256}, size_t{200000}}) {
    RawQueue queue("vendoria_write");
    ASSERT_TRUE(queue.added());
    auto received = std::async(std::launch::async, [&] { return queue.listener().ReceiveOne(30000); });
    std::string ticket = SampleTicket(size);
    EXPECT_EQ(Outcome(PrinterWrite("system:" + queue.name(), Base64Encode(ticket))), "ok null") << size;
    auto bytes = received.get();
    ASSERT_TRUE(bytes.has_value()) << size;
    EXPECT_TRUE(*bytes == ticket) << "size " << size << ", received " << bytes->size();
    EXPECT_EQ(FinalJobStates(queue.name()), JobStates{IPP_JSTATE_COMPLETED});
  }
}

TEST_F(CupsSpoolerTest, EmptyTicketCompletesAJobWithNothingToPrint) {
  RawQueue queue("vendoria_empty");
  ASSERT_TRUE(queue.added());
  auto received = std::async(std::launch::async, [&] { return queue.listener().ReceiveOne(1500); });
  EXPECT_EQ(Outcome(PrinterWrite("system:" + queue.name(), "")), "ok null");
  EXPECT_EQ(FinalJobStates(queue.name()), JobStates{IPP_JSTATE_COMPLETED});
  // Should the scheduler reach the device at all, not one byte may arrive.
  auto bytes = received.get();
  if (bytes) {
    EXPECT_EQ(*bytes, "");
  }
}

TEST_F(CupsSpoolerTest, DocumentRefusedHalfwayEndsTheJobWithoutCancellingIt) {
  // The test scheduler refuses request bodies over 4 MiB, so this ticket
  // breaks off halfway. The job is closed like one whose data all came: it
  // neither waits in the queue for more nor counts as cancelled; with no
  // whole document it ends aborted.
  RawQueue queue("vendoria_incomplete");
  ASSERT_TRUE(queue.added());
  EXPECT_EQ(Outcome(PrinterWrite("system:" + queue.name(), Base64Encode(SampleTicket(5u << 20)))),
            "err Impression incompl\u00e8te sur \u00ab " + queue.name() + " \u00bb.")
      << "the scheduler must refuse bodies over 4 MiB: run scripts/test-services/cups.sh";
  EXPECT_EQ(FinalJobStates(queue.name()), JobStates{IPP_JSTATE_ABORTED});
  EXPECT_EQ(queue.listener().Accept(500), std::nullopt);  // nothing printed
}

TEST_F(CupsSpoolerTest, WriteNamesAnUnknownOrRefusingPrinter) {
  std::string missing = "vendoria_missing_" + std::to_string(getpid());
  EXPECT_EQ(Outcome(PrinterWrite("system:" + missing, "QUJD")),
            "err L\u2019imprimante \u00ab " + missing + " \u00bb est introuvable.");

  RawQueue queue("vendoria_reject");
  ASSERT_TRUE(queue.added());
  ASSERT_TRUE(RunQuietly("cupsreject " + queue.name()));
  EXPECT_EQ(Outcome(PrinterWrite("system:" + queue.name(), "QUJD")),
            "err L\u2019imprimante \u00ab " + queue.name() + " \u00bb refuse le travail d\u2019impression.");
}

}  // namespace
}  // namespace vendoria::printer
