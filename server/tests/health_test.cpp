#include <gtest/gtest.h>

#include "harness.hpp"

using namespace qxtest;

TEST(Health, AnswersOkAndUnknownPathsAreJson404) {
  ServerProcess srv;
  Client c(srv.port());
  auto r = c.get("/v1/health");
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.json().as_object().at("status").as_string(), "ok");
  auto missing = c.get("/v1/nothing-here");
  EXPECT_EQ(missing.status, 404);
  EXPECT_EQ(missing.error(), "not_found");
}
