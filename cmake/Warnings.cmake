# Warnings on for every target defined after the include. With VX_WERROR
# (CI turns it on) each one fails the build; it is off by default, so that a
# newer compiler's new warnings do not stop a build by hand.
option(VX_WERROR "Treat compiler warnings as errors" OFF)
add_compile_options(-Wall -Wextra)
if(VX_WERROR)
    add_compile_options(-Werror)
endif()
