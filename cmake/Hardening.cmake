# The hardening Debian builds its packages with (dpkg-buildflags with
# hardening=+all), for every build: the package, the tests that check it and
# a build from source alike. Debug builds leave out _FORTIFY_SOURCE, which
# needs an optimising build and would only warn (an error here) without one;
# the sanitizer and fuzz builds are Debug builds.
include(CheckCXXCompilerFlag)

option(QUILLSTONE_HARDENING "Build with Debian's hardening flags" ON)
if(QUILLSTONE_HARDENING)
  add_compile_options(-fstack-protector-strong -Wformat -Werror=format-security)
  # Some toolchains define it already; redefining it would warn.
  add_compile_options("$<$<NOT:$<CONFIG:Debug>>:-U_FORTIFY_SOURCE;-D_FORTIFY_SOURCE=2>")
  foreach(flag -fstack-clash-protection -fcf-protection)
    string(MAKE_C_IDENTIFIER "QUILLSTONE_HAS${flag}" have)
    check_cxx_compiler_flag(${flag} ${have})
    if(${have})
      add_compile_options(${flag})
    endif()
  endforeach()
  set(CMAKE_POSITION_INDEPENDENT_CODE ON)
  include(CheckPIESupported)
  check_pie_supported()
  add_link_options(-Wl,-z,relro -Wl,-z,now)
endif()
