// Runs under tests/support/with-keyring: the client name that the shell gives
// the library at start is the one written on the items it creates.
#include "shared-signin/platform.h"
#include "shared-signin/record.h"
#include "shared-signin/vault.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(ClientName, CreatedItemsNameTheConfiguredShell) {
  signin_test::clear_keyring();
  const auto saved = shared_signin::platform_settings();
  for (const std::string name : {"tovak-first-shell", "tovak-second-shell"}) {
    shared_signin::set_platform_settings({saved.web_origin, name});
    ASSERT_TRUE(signin_test::store_record("user-1", "refresh-0123456789abcdef")) << name;
    const auto found = signin_test::run_command(
        {"sh", "-c", "secret-tool search --all service ir.tovak.desktop.signin username shared 2>&1"});
    EXPECT_NE(found.out.find("attribute.application = " + name + "\n"), std::string::npos) << found.out;
    signin_test::clear_keyring();
  }
  shared_signin::set_platform_settings(saved);
}

}  // namespace
