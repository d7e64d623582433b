# The project model: track configurations and render tracks (with the background-music
# completion and mute ranges), the project track list and the source builder. Pure logic over
# the clip model; the errors carry the engine's ".kfx.preview2" domain from the cutscene cache.
vlm_add_library(player_engine_project
  SOURCES RenderTrackConfig.cc RenderTrack.cc ProjectTrackList.cc PreviewerSourceBuilder.cc
  DEPS player_clips player_cutscene av_toolbox kerfa_logging)

vlm_add_test(player_engine_project_test
  SOURCES test/render_track_test.cc test/project_track_list_test.cc
          test/source_builder_test.cc
  DEPS player_engine_project)

# The build of a 1000-clip project with a looped music track.
vlm_add_bench(player_engine_project_bench
  SOURCES bench/project_build_bench.cc
  DEPS player_engine_project)
