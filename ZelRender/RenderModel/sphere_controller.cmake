# The sphere model's interactive camera: view-mode presets, the controller with its fling,
# pinch spring-back and animated mode switch, the animator and its interpolators. Render
# thread; other threads group changes under the base's LockAuto.
vlm_add_library(zelrender_sphere_controller
  SOURCES SphereViewMode.cc Animator.cc CameraController.cc
  DEPS zelrender_camera_controller oryol_control oryol_core glm::glm)

# The tests replace Oryol::Clock::Now with their own clock.
vlm_add_test(zelrender_sphere_controller_test
  SOURCES test/camera_controller_test.cc test/test_clock.cc
  DEPS zelrender_sphere_controller)

find_package(Threads REQUIRED)
vlm_add_test(zelrender_sphere_controller_concurrency_test
  SOURCES test/camera_controller_concurrency_test.cc test/test_clock.cc
  DEPS zelrender_sphere_controller Threads::Threads
  TSAN)

# The stitcher made from, and compared between, model descriptions.
if(TARGET zelrender_dynamic_stitcher AND EXISTS ${CMAKE_CURRENT_LIST_DIR}/RenderModelUtil.cc)
  vlm_add_library(zelrender_render_model_util
    SOURCES RenderModelUtil.cc
    DEPS zelrender_dynamic_stitcher oryol_app)
  # The description's own code sits in the render-model library, defined after this file:
  # the test compiles it in.
  vlm_add_test(zelrender_render_model_util_test
    SOURCES test/render_model_util_test.cc ${CMAKE_CURRENT_LIST_DIR}/RenderModelType.cc
    DEPS zelrender_render_model_util zelrender_stabilization_util zelrender_image_util
         zelrender_image_asset zelrender_extra_info_asset extra_info_pb)
endif()
