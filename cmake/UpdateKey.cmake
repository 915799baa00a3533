# vx_check_update_key(<value>)
#
# The update signing key a build is given (-DVX_UPDATE_PUBLIC_KEY): empty,
# for a build that installs no update, or Base64 of a raw 32-byte Ed25519
# public key. Anything else stops the configure step, since such a build
# would refuse every update only when the first one arrives.
#
# In script mode (cmake -DVX_UPDATE_PUBLIC_KEY=<value> -P UpdateKey.cmake)
# it checks that value alone.
function(vx_check_update_key key)
    if(key STREQUAL "")
        return()
    endif()
    string(LENGTH "${key}" length)
    # 32 bytes are 43 Base64 digits and one "="; the last digit's two low
    # bits carry nothing, so only every fourth digit may stand there.
    if(length EQUAL 44 AND key MATCHES "^[A-Za-z0-9+/]+[AEIMQUYcgkosw048]=$")
        return()
    endif()
    message(FATAL_ERROR
        "VX_UPDATE_PUBLIC_KEY is not Base64 of a raw 32-byte Ed25519 public key "
        "(44 characters, the last one \"=\"): \"${key}\"\n"
        "Make it from the key pair's private key file with\n"
        "    openssl pkey -in update-key.pem -pubout -outform DER | tail -c 32 | base64\n"
        "or leave it empty for a build that installs no update.")
endfunction()

if(CMAKE_SCRIPT_MODE_FILE STREQUAL CMAKE_CURRENT_LIST_FILE)
    vx_check_update_key("${VX_UPDATE_PUBLIC_KEY}")
endif()
