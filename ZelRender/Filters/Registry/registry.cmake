# Every post filter's factory, registered at start-up under the filter's name.
vlm_add_library(zelrender_filter_registry
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/FilterRegistry.cc
  DEPS zelrender_filters zelrender_blend_filters zelrender_filters_shapes zelrender_filters_color
       zelrender_effect_filters zelrender_tessvin_filter zelrender_hdrpro_filter
       zelrender_cartoon_filter zelrender_underwater_filter)

# Without GL: the filters are only constructed. The image assets that some filters load need a
# trailer serializer: the previewer's.
vlm_add_test(zelrender_filter_registry_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/test/filter_registry_test.cc
  DEPS zelrender_filter_registry
       "$<LINK_GROUP:RESCAN,zelrender_extra_info_asset,extra_info_pb>")

# Registrations beyond the table change the registry: a program of their own.
vlm_add_test(zelrender_filter_registry_reregister_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/test/filter_registry_reregister_test.cc
  DEPS zelrender_filter_registry
       "$<LINK_GROUP:RESCAN,zelrender_extra_info_asset,extra_info_pb>")
