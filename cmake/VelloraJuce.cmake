# JUCE 7 from Debian, compiled once into the static library `vlp_juce` that every target links.

find_package(JUCE 7.0.5 CONFIG REQUIRED)
find_package(PkgConfig REQUIRED)

# Debian's JUCE uses the system's codecs and image libraries instead of its bundled copies.
pkg_check_modules(VLP_CODECS REQUIRED IMPORTED_TARGET flac ogg vorbis vorbisenc vorbisfile libpng libjpeg)
# libcurl is loaded when the first request is made (by the framework and by the account services), not linked:
# with the libraries it needs itself it would be loaded and linked at every start. Its headers are enough here.
pkg_check_modules(VLP_CURL REQUIRED IMPORTED_TARGET libcurl)
pkg_check_modules(VLP_ZLIB REQUIRED IMPORTED_TARGET zlib)

set(VLP_JUCE_MODULES
    juce_core juce_events juce_data_structures juce_graphics juce_gui_basics juce_gui_extra
    juce_audio_basics juce_audio_devices juce_audio_formats)

add_library(vlp_juce STATIC)

foreach(module IN LISTS VLP_JUCE_MODULES)
    target_link_libraries(vlp_juce PRIVATE juce::${module})
    target_compile_definitions(vlp_juce PUBLIC JUCE_MODULE_AVAILABLE_${module}=1)
endforeach()

target_include_directories(vlp_juce SYSTEM PUBLIC "${JUCE_MODULES_DIR}")
# Our headers need C++20: every target that links the libraries, in this project or in another, gets it.
target_compile_features(vlp_juce PUBLIC cxx_std_20)

target_compile_definitions(vlp_juce PUBLIC
    JUCE_GLOBAL_MODULE_SETTINGS_INCLUDED=1
    JUCE_STANDALONE_APPLICATION=1
    JUCE_DISPLAY_SPLASH_SCREEN=0
    JUCE_USE_CURL=1
    JUCE_LOAD_CURL_SYMBOLS_LAZILY=1
    JUCE_WEB_BROWSER=0
    JUCE_ALSA=1
    JUCE_JACK=1
    JUCE_USE_FLAC=1
    JUCE_USE_OGGVORBIS=1
    JUCE_USE_MP3AUDIOFORMAT=0
    JUCE_STRICT_REFCOUNTEDPOINTER=1
    $<$<CONFIG:Debug>:DEBUG=1 _DEBUG=1>
    $<$<NOT:$<CONFIG:Debug>>:NDEBUG=1>)

target_include_directories(vlp_juce SYSTEM PUBLIC ${VLP_CURL_INCLUDE_DIRS})
target_link_libraries(vlp_juce PUBLIC PkgConfig::VLP_CODECS PkgConfig::VLP_ZLIB ${CMAKE_DL_LIBS} pthread rt)

# The name of this program's JACK client, as patchbays and `jack_lsp` show it. Only the device module reads it.
set_source_files_properties("${JUCE_MODULES_DIR}/juce_audio_devices/juce_audio_devices.cpp"
    TARGET_DIRECTORY vlp_juce PROPERTIES COMPILE_DEFINITIONS "JUCE_JACK_CLIENT_NAME=\"Vellora Pro\"")

# The interface module is compiled through a file of ours that adds a switch for the windows' redraw timer.
set_source_files_properties("${JUCE_MODULES_DIR}/juce_gui_basics/juce_gui_basics.cpp"
    TARGET_DIRECTORY vlp_juce PROPERTIES HEADER_FILE_ONLY TRUE)
target_sources(vlp_juce PRIVATE "${CMAKE_CURRENT_LIST_DIR}/juce/juce_gui_basics_linux.cpp")
