/*
 * Pins the fixed values that HdrnetConfig and its model description report, and who owns that
 * description. The config hands out a shared pointer, so the tests also check that repeated calls
 * share one object and that it stays valid after the config is gone.
 */
#include "learnedmodel/hdrnet_config.h"

#include <gtest/gtest.h>

namespace {

TEST(HdrnetConfig, DescribesTheNetworkAndItsGrid) {
  const orvo::hdrnet::HdrnetConfig config;
  const std::shared_ptr<orvo::util::ModelDescription> a = config.GetModelDescription();
  const std::shared_ptr<orvo::util::ModelDescription> b = config.GetModelDescription();
  ASSERT_TRUE(a);
  // Pointer equality: a second call must not build a new description.
  EXPECT_EQ(a.get(), b.get());
  EXPECT_EQ(config.GetGridShape(), (std::vector<int>{3, 8, 16, 16, 4}));
  int product = 1;
  for (int d : config.GetGridShape()) product *= d;
  // 3 * 8 * 16 * 16 * 4 = 24576 coefficients; a changed dimension breaks this even if the shape
  // above is edited with it.
  EXPECT_EQ(product, 24576);

  const orvo::util::ModelInfo& info = a->GetModelInfo();
  EXPECT_FALSE(info.flag);
  EXPECT_EQ(info.model_name, "unknown");
  EXPECT_EQ(info.input_shapes, (std::vector<std::vector<int>>{{1, 3, 256, 256}}));
  EXPECT_TRUE(info.output_shapes.empty());
  EXPECT_EQ(info.input_names, (std::vector<std::string>{"lowres_input:0"}));
  EXPECT_EQ(info.output_names, (std::vector<std::string>{"output_coefficients"}));
  EXPECT_EQ(&a->GetModelInfo(), &info);  // a reference, not a copy

  EXPECT_FALSE(config.flag);
  EXPECT_EQ(config.setting0, 0);
  EXPECT_EQ(config.setting1, 0);
  EXPECT_EQ(config.setting2, 4);
  EXPECT_EQ(config.setting3, 1);
  EXPECT_FALSE(config.handle);
  EXPECT_TRUE(config.text.empty());
}

TEST(HdrnetConfig, ACopyOfTheInfoIsIndependent) {
  const orvo::hdrnet::HdrnetModelDescription description;
  orvo::util::ModelInfo copy = description.GetModelInfo();
  copy.model_name = "changed";
  // Changing nested elements as well as the name shows that the vectors are copied deeply, not
  // shared with the description.
  copy.input_names[0] = "other";
  copy.input_shapes[0][1] = 4;
  EXPECT_EQ(description.GetModelInfo().model_name, "unknown");
  EXPECT_EQ(description.GetModelInfo().input_names[0], "lowres_input:0");
  EXPECT_EQ(description.GetModelInfo().input_shapes[0][1], 3);
}

TEST(HdrnetConfig, TheDescriptionOutlivesTheConfig) {
  std::shared_ptr<orvo::util::ModelDescription> kept;
  {
    orvo::hdrnet::HdrnetConfig config;
    // After the inner scope ends, this pointer alone must keep the description alive.
    kept = config.GetModelDescription();
  }
  EXPECT_EQ(kept->GetModelInfo().output_names[0], "output_coefficients");
}

}  // namespace
