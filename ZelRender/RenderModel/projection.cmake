# The flat view's drag rotation and the view-point/sphere conversions of the camera control.
# Render thread for the controller; the conversions keep no state.
vlm_add_library(zelrender_projection
  SOURCES SphereRotateController.cc ProjectionUtil.cc
  DEPS oryol_control glm::glm)

vlm_add_test(zelrender_projection_test
  SOURCES test/sphere_rotate_controller_test.cc test/projection_util_test.cc
  DEPS zelrender_projection)
