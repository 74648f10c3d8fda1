# Everything the build needs from outside the repository, checked once before
# any target is made. scripts/setup.sh installs all of it; when a piece is
# missing, configuring stops here with one message naming every missing piece
# (and the Debian package that brings it) instead of failing later inside a
# target.

# The npm packages with the editor's fonts (scripts/setup.sh runs npm ci
# there). A cache variable so that a check can point it elsewhere.
set(QUILLORY_NPM_FONTS_DIR "${PROJECT_SOURCE_DIR}/assets/fonts/node_modules"
  CACHE PATH "Folder of the npm font packages installed by scripts/setup.sh")

set(_quillory_missing "")
# _quillory_require("what is missing (its package)" CONDITION...)
macro(_quillory_require what)
  if(NOT (${ARGN}))
    list(APPEND _quillory_missing "${what}")
  endif()
endmacro()

foreach(_font IN ITEMS
    "alegreya-sans/400Regular/AlegreyaSans_400Regular.ttf"
    "ubuntu/300Light/Ubuntu_300Light.ttf")
  if(NOT EXISTS "${QUILLORY_NPM_FONTS_DIR}/@expo-google-fonts/${_font}")
    list(APPEND _quillory_missing "the editor fonts from npm in ${QUILLORY_NPM_FONTS_DIR}")
    break()
  endif()
endforeach()
_quillory_require("the Hack font (fonts-hack-ttf)" EXISTS /usr/share/fonts/truetype/hack/Hack-Regular.ttf)
_quillory_require("the DejaVu Sans font (fonts-dejavu-core)" EXISTS /usr/share/fonts/truetype/dejavu/DejaVuSans.ttf)

find_package(Threads QUIET)
_quillory_require("POSIX threads (libc6-dev)" TARGET Threads::Threads)
find_package(nlohmann_json QUIET)
_quillory_require("nlohmann_json (nlohmann-json3-dev)" TARGET nlohmann_json::nlohmann_json)
find_package(fmt QUIET)
_quillory_require("fmt (libfmt-dev)" TARGET fmt::fmt)
find_package(Freetype QUIET)
_quillory_require("FreeType (libfreetype-dev)" TARGET Freetype::Freetype)
find_file(QUILLORY_KISSFFT_HEADER kissfft/kissfft.hh)
_quillory_require("kissfft (libkissfft-dev)" QUILLORY_KISSFFT_HEADER)
if(QUILLORY_TESTS)
  find_package(GTest QUIET)
  _quillory_require("GoogleTest (libgtest-dev)" TARGET GTest::gtest_main)
  _quillory_require("GoogleMock (libgmock-dev)" TARGET GTest::gmock)
endif()

if(CMAKE_SYSTEM_NAME STREQUAL "Linux")
  find_package(X11 QUIET)
  _quillory_require("X11 (libx11-dev)" TARGET X11::X11)
  find_package(OpenGL QUIET COMPONENTS OpenGL GLX)
  _quillory_require("the OpenGL target OpenGL::GL (libgl-dev)" TARGET OpenGL::GL)
  # CMake makes OpenGL::GLX only together with OpenGL::OpenGL (libOpenGL.so).
  _quillory_require("the OpenGL targets OpenGL::OpenGL and OpenGL::GLX (libopengl-dev)" TARGET OpenGL::OpenGL AND TARGET OpenGL::GLX)
  find_package(PNG QUIET)
  _quillory_require("libpng (libpng-dev)" TARGET PNG::PNG)
endif()

find_package(PkgConfig QUIET)
if(NOT PKG_CONFIG_FOUND)
  list(APPEND _quillory_missing "pkg-config (pkg-config), which finds ImGui, cairo and libsndfile")
else()
  foreach(_module IN ITEMS "imgui=ImGui's pkg-config file imgui.pc (libimgui-dev)"
      "cairo=cairo (libcairo2-dev)" "sndfile=libsndfile (libsndfile1-dev)")
    string(REPLACE "=" ";" _parts "${_module}")
    list(GET _parts 0 _name)
    list(GET _parts 1 _what)
    pkg_check_modules(_quillory_pc_${_name} QUIET ${_name})
    _quillory_require("${_what}" _quillory_pc_${_name}_FOUND)
  endforeach()
endif()

if(_quillory_missing)
  list(JOIN _quillory_missing ", " _quillory_missing_text)
  # The leading space keeps CMake from wrapping the line.
  message(FATAL_ERROR
    " Missing ${_quillory_missing_text}: run `bash scripts/setup.sh` first, then configure again.")
endif()
unset(_quillory_missing)
