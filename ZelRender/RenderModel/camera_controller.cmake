# The sphere camera's state and its per-frame gyro step, under the models that hold it. Needs
# the projection helpers (projection.cmake) defined before it.
find_package(glm REQUIRED)
find_package(Eigen3 REQUIRED NO_MODULE)
vlm_add_library(zelrender_camera_controller
  SOURCES BaseCameraController.cc
  DEPS zelrender_projection zelrender_stabilizer zelrender_stabilization_util oryol_engine_base
       av_toolbox glm::glm Eigen3::Eigen
  PRIVATE_DEPS kerfa_logging)

vlm_add_test(zelrender_camera_controller_test
  SOURCES test/base_camera_controller_test.cc
  DEPS zelrender_camera_controller)

# The render thread's frame step against a GUI thread turning the camera.
find_package(Threads REQUIRED)
vlm_add_test(zelrender_camera_controller_concurrency_test
  SOURCES test/base_camera_controller_concurrency_test.cc
  DEPS zelrender_camera_controller Threads::Threads
  TSAN)

# The stabiliser feature of the sphere and plane-stitching models: the stabiliser handed to the
# spherical objects of a model's group and the logo's stabilisation matrices.
vlm_add_library(zelrender_stabilizer_feature
  SOURCES StabilizerFeature.cc
  DEPS zelrender_render_object zelrender_stabilizer oryol_engine_render av_toolbox glm::glm)

if(TARGET zelrender_render_object_test_support)
  # The photo asset's trailer reader, reached through the image helpers, needs a serializer.
  vlm_add_test(zelrender_stabilizer_feature_test
    SOURCES test/stabilizer_feature_test.cc
    DEPS zelrender_render_object zelrender_render_object_test_support zelrender_stabilizer_feature
         zelrender_image_util
         zelrender_image_asset zelrender_extra_info_asset extra_info_pb)
endif()
