# The sticker and logo features of the sphere and plane-stitching models: the sticker list with
# one sticker object per sticker, and the logo object, in the model's scene group.
vlm_add_library(zelrender_render_features
  SOURCES StickerFeature.cc LogoFeature.cc
  DEPS zelrender_render_object zelrender_base oryol_engine_render glm::glm)

# The photo asset's trailer reader, reached through the sticker object's image helpers, needs a
# serializer: last on the link line.
vlm_add_test(zelrender_render_features_test
  SOURCES test/sticker_feature_test.cc test/logo_feature_test.cc
  DEPS zelrender_render_features zelrender_render_object zelrender_render_object_test_support
       zelrender_image_util zelrender_image_asset
       zelrender_extra_info_asset extra_info_pb)
