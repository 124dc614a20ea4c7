// A shell state with a real HTTP client that trusts the test authority, and
// helpers to call `http_fetch` through the dispatch.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "shell/common/app_identity.h"
#include "shell/common/desktop_state.h"
#include "shell/common/managed_states.h"
#include "shell/http/http_service.h"
#include "tests/http/local_server.h"
#include "tests/support/call_sync.h"

namespace vendoria::testing {

// The test authority and server certificate, made once per process.
inline const TestCertificates& Certs() {
  static TempDir dir;
  static TestCertificates certs = [] {
    TestCertificates c;
    std::string error;
    if (!MakeTestCertificates(dir.path(), &c, &error)) ADD_FAILURE() << "openssl failed: " << error;
    return c;
  }();
  return certs;
}

// {"method":"GET","url":url}.
inline Json Get(const std::string& url) { return Json{{"method", "GET"}, {"url", url}}; }

class FetchTest : public ::testing::Test {
 protected:
  void SetUp() override { Install(Certs().ca_file); }

  // Replaces the state with one whose client trusts `ca_file` (or only the
  // system's authorities when empty).
  void Install(const std::string& ca_file) {
    states_ = std::make_unique<ManagedStates>();
    auto desktop = MakeDesktopState(data_.path());
    auto client = http::MakeClient({UserAgent(), ca_file, nullptr});
    ASSERT_TRUE(client.ok()) << client.error();
    desktop->http_client = client.value();
    states_->Manage(std::move(desktop));
  }

  Answer Fetch(const Json& request) { return CallSync("http_fetch", Json{{"request", request}}, states_.get()); }

  // Fetches and parses a successful answer; fails the test otherwise.
  Json FetchOk(const Json& request) {
    Answer a = Fetch(request);
    EXPECT_TRUE(a.ok) << a.text;
    EXPECT_EQ(a.count, 1);
    return a.ok ? Json::parse(a.text) : Json();
  }

  TempDir data_;
  std::unique_ptr<ManagedStates> states_;
};

}  // namespace vendoria::testing
