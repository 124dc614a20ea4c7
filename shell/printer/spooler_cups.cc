#include "shell/printer/spooler_cups.h"

#include <cups/cups.h>
#include <sys/socket.h>

#include <memory>

#include "shell/printer/spooler.h"

namespace vendoria::printer {
namespace {

constexpr int kSchedulerConnectMs = 30000;

struct HttpCloser {
  void operator()(http_t* http) const { httpClose(http); }
};
using SchedulerConnection = std::unique_ptr<http_t, HttpCloser>;

struct DestsHolder {
  int count = 0;
  cups_dest_t* dests = nullptr;
  ~DestsHolder() { cupsFreeDests(count, dests); }
};

// Each call talks to the scheduler over a connection of its own, so that
// calls on several worker threads never share one.
SchedulerConnection ConnectScheduler() {
  return SchedulerConnection(
      httpConnect2(cupsServer(), ippPort(), nullptr, AF_UNSPEC, cupsEncryption(), 1, kSchedulerConnectMs, nullptr));
}

bool IppSucceeded(ipp_status_t status) { return status <= IPP_STATUS_OK_EVENTS_COMPLETE; }

// Closes `job` without a document: the scheduler takes no empty document,
// so an empty ticket is a job that ends with nothing to print.
bool CloseEmptyJob(http_t* http, const std::string& printer, int job) {
  char uri[HTTP_MAX_URI];
  httpAssembleURIf(HTTP_URI_CODING_ALL, uri, sizeof uri, "ipp", nullptr, "localhost", ippPort(), "/printers/%s",
                   printer.c_str());
  ipp_t* request = ippNewRequest(IPP_OP_CLOSE_JOB);
  ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_URI, "printer-uri", nullptr, uri);
  ippAddInteger(request, IPP_TAG_OPERATION, IPP_TAG_INTEGER, "job-id", job);
  ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_NAME, "requesting-user-name", nullptr, cupsUser());
  ippDelete(cupsDoRequest(http, request, "/"));  // takes `request`
  return IppSucceeded(cupsLastError());
}

}  // namespace

std::vector<std::string> CupsListPrinters() {
  SchedulerConnection http = ConnectScheduler();
  if (!http) return {};
  DestsHolder holder;
  holder.count = cupsGetDests2(http.get(), &holder.dests);
  std::vector<SpoolerRecord> records;
  records.reserve(holder.count > 0 ? holder.count : 0);
  for (int i = 0; i < holder.count; ++i) records.push_back({holder.dests[i].name, holder.dests[i].instance});
  return CollectPrinterNames(records);
}

SpoolJobOutcome CupsWriteRawJob(const std::string& printer, std::string_view bytes) {
  SchedulerConnection http = ConnectScheduler();
  if (!http) return SpoolJobOutcome::kNoPrinter;
  {
    DestsHolder holder;
    holder.dests = cupsGetNamedDest(http.get(), printer.c_str(), nullptr);
    if (holder.dests == nullptr) return SpoolJobOutcome::kNoPrinter;
    holder.count = 1;
  }
  int job = cupsCreateJob(http.get(), printer.c_str(), kJobTitle, 0, nullptr);
  if (job <= 0) return SpoolJobOutcome::kRefused;

  bool complete = false;
  if (bytes.empty()) {
    complete = CloseEmptyJob(http.get(), printer, job);
  } else if (cupsStartDocument(http.get(), printer.c_str(), job, kJobTitle, CUPS_FORMAT_RAW, 1) ==
             HTTP_STATUS_CONTINUE) {
    complete = cupsWriteRequestData(http.get(), bytes.data(), bytes.size()) == HTTP_STATUS_CONTINUE;
    // Ends the document request whatever the write did.
    complete = IppSucceeded(cupsFinishDocument(http.get(), printer.c_str())) && complete;
  }
  // A job whose data did not all get through would otherwise wait in the
  // queue for a document that never comes, or print half a ticket.
  if (!complete) {
    cupsCancelJob2(http.get(), printer.c_str(), job, 0);
    return SpoolJobOutcome::kIncomplete;
  }
  return SpoolJobOutcome::kDone;
}

}  // namespace vendoria::printer
