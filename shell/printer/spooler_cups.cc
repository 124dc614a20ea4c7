#include "shell/printer/spooler_cups.h"

#include <cups/cups.h>
#include <sys/socket.h>

#include <memory>
#include <string>
#include <string_view>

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

// A gzip member that holds no byte. The scheduler takes no document without
// data, so an empty ticket goes as this, marked as gzip-compressed: the
// scheduler stores it and the printer receives the nothing it unpacks to.
constexpr unsigned char kEmptyGzip[] = {0x1f, 0x8b, 0x08, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x03,  // header
                                        0x03, 0x00,                                                  // empty final block
                                        0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00};             // CRC-32, size

std::string PrinterUri(const std::string& printer) {
  char uri[HTTP_MAX_URI];
  httpAssembleURIf(HTTP_URI_CODING_ALL, uri, sizeof uri, "ipp", nullptr, "localhost", ippPort(), "/printers/%s",
                   printer.c_str());
  return uri;
}

ipp_t* JobRequest(ipp_op_t op, const std::string& printer, int job) {
  ipp_t* request = ippNewRequest(op);
  ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_URI, "printer-uri", nullptr, PrinterUri(printer).c_str());
  ippAddInteger(request, IPP_TAG_OPERATION, IPP_TAG_INTEGER, "job-id", job);
  ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_NAME, "requesting-user-name", nullptr, cupsUser());
  return request;
}

// Sends `bytes` as the job's one and last raw document; true when the
// scheduler took all of it.
bool SendDocument(http_t* http, const std::string& printer, int job, std::string_view bytes) {
  ipp_t* request = JobRequest(IPP_OP_SEND_DOCUMENT, printer, job);
  ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_NAME, "document-name", nullptr, kJobTitle);
  ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_MIMETYPE, "document-format", nullptr, CUPS_FORMAT_RAW);
  std::string_view body = bytes;
  if (bytes.empty()) {
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "compression", nullptr, "gzip");
    body = std::string_view(reinterpret_cast<const char*>(kEmptyGzip), sizeof kEmptyGzip);
  }
  ippAddBoolean(request, IPP_TAG_OPERATION, "last-document", 1);
  bool sent = false;
  if (cupsSendRequest(http, request, "/", CUPS_LENGTH_VARIABLE) == HTTP_STATUS_CONTINUE) {
    sent = cupsWriteRequestData(http, body.data(), body.size()) == HTTP_STATUS_CONTINUE;
    // Ends the request whatever the write did.
    ippDelete(cupsGetResponse(http, "/"));
    sent = sent && IppSucceeded(cupsLastError());
  }
  ippDelete(request);
  return sent;
}

// Ends a job whose document did not all get through, as the last document
// would have: the scheduler keeps what it has and the job leaves the queue
// instead of waiting for data. Its own connection, since the one that
// carried the document may have broken.
void CloseJob(const std::string& printer, int job) {
  SchedulerConnection http = ConnectScheduler();
  if (http) ippDelete(cupsDoRequest(http.get(), JobRequest(IPP_OP_CLOSE_JOB, printer, job), "/"));  // takes the request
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
  if (!SendDocument(http.get(), printer, job, bytes)) {
    CloseJob(printer, job);
    return SpoolJobOutcome::kIncomplete;
  }
  return SpoolJobOutcome::kDone;
}

}  // namespace vendoria::printer
