# The desktop's service bodies behind the IPC commands: AI keys, notifications, openers, chart
# snapshots and journal screenshots. No GTK: everything here runs and is tested without a display.

pkg_check_modules(LIBNOTIFY REQUIRED IMPORTED_TARGET libnotify)

set(services_dir ${native_dir}/src/services)
add_library(varnello_desktop_services STATIC
  ${services_dir}/ai_keys.cpp
  ${services_dir}/desktop_services.cpp
  ${services_dir}/image_format.cpp
  ${services_dir}/journal_shots.cpp
  ${services_dir}/new_file.cpp
  ${services_dir}/notifier.cpp
  ${services_dir}/opener.cpp
  ${services_dir}/request.cpp
  ${services_dir}/snapshots.cpp
  ${services_dir}/user_folders.cpp
  ${services_dir}/zone_data.cpp)
target_include_directories(varnello_desktop_services PUBLIC ${native_dir}/src)
target_link_libraries(varnello_desktop_services
  PUBLIC mt5_bridge_core PkgConfig::GLIB
  PRIVATE PkgConfig::LIBNOTIFY varnello_warnings)
set_target_properties(varnello_desktop_services PROPERTIES POSITION_INDEPENDENT_CODE ON)

if(VARNELLO_BUILD_TESTS)
  file(GLOB services_tests CONFIGURE_DEPENDS ${native_dir}/tests/services/*.cpp)
  add_executable(varnello_desktop_services_tests ${services_tests})
  target_link_libraries(varnello_desktop_services_tests PRIVATE varnello_desktop_services varnello_warnings
                        GTest::gtest_main)
  target_include_directories(varnello_desktop_services_tests PRIVATE ${PROJECT_SOURCE_DIR}/libs/mt5-bridge-core/tests)
  varnello_test_pch(varnello_desktop_services_tests)
  gtest_discover_tests(varnello_desktop_services_tests DISCOVERY_TIMEOUT 60 TEST_PREFIX services.
                       PROPERTIES LABELS desktop)
endif()
