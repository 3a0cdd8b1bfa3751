# The desktop's service bodies behind the IPC commands: AI keys, notifications, openers, chart
# snapshots and journal screenshots. No GTK: everything here runs and is tested without a display.

pkg_check_modules(VARNELLO_LIBNOTIFY REQUIRED IMPORTED_TARGET libnotify)
pkg_check_modules(VARNELLO_GLIB REQUIRED IMPORTED_TARGET glib-2.0)

add_library(varnello_desktop_services STATIC
  ai_keys.cpp
  desktop_services.cpp
  image_format.cpp
  journal_shots.cpp
  new_file.cpp
  notifier.cpp
  opener.cpp
  request.cpp
  snapshots.cpp
  user_folders.cpp)
target_include_directories(varnello_desktop_services PUBLIC ${CMAKE_CURRENT_SOURCE_DIR}/..)
target_link_libraries(varnello_desktop_services
  PUBLIC mt5_bridge_core PkgConfig::VARNELLO_GLIB
  PRIVATE PkgConfig::VARNELLO_LIBNOTIFY varnello_warnings)
set_target_properties(varnello_desktop_services PROPERTIES POSITION_INDEPENDENT_CODE ON)

if(VARNELLO_BUILD_TESTS)
  set(services_tests_dir ${PROJECT_SOURCE_DIR}/apps/desktop/native/tests/services)
  file(GLOB services_tests CONFIGURE_DEPENDS ${services_tests_dir}/*.cpp)
  add_executable(varnello_desktop_services_tests ${services_tests})
  target_link_libraries(varnello_desktop_services_tests PRIVATE varnello_desktop_services varnello_warnings
                        GTest::gtest_main)
  target_include_directories(varnello_desktop_services_tests PRIVATE ${PROJECT_SOURCE_DIR}/libs/mt5-bridge-core/tests)
  gtest_discover_tests(varnello_desktop_services_tests DISCOVERY_TIMEOUT 60 TEST_PREFIX services.
                       PROPERTIES LABELS desktop)

  # The keyring store against a real Secret Service, started privately by the script; the core's
  # own registration runs the same program without one, where those tests skip.
  if(TARGET mt5_bridge_core_secret_store_tests)
    add_test(NAME secret_store.keyring_session
             COMMAND ${PROJECT_SOURCE_DIR}/libs/mt5-bridge-core/tests/secret_store/run_with_secret_service.sh
                     $<TARGET_FILE:mt5_bridge_core_secret_store_tests>)
    set_tests_properties(secret_store.keyring_session PROPERTIES LABELS core TIMEOUT 120
                         SKIP_REGULAR_EXPRESSION "dbus-run-session or gnome-keyring-daemon is not installed|gnome-keyring-daemon did not start")
  endif()
endif()
