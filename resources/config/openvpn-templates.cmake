# OpenVPN configuration templates: the brand's tls-crypt key and certificate authority are
# build data (HALCYONIX_TLS_CRYPT_KEY_FILE, HALCYONIX_CA_CERT_FILE), embedded here at configure
# time. The templates are written with CR LF line ends into the build tree, together with the
# resource file that puts them at :/resources/config/. Sets HALCYONIX_OPENVPN_QRC.

set(_ovpn_out ${CMAKE_BINARY_DIR}/generated/resources/config)
set(_ovpn_source ${CMAKE_CURRENT_LIST_DIR})

foreach(_file HALCYONIX_TLS_CRYPT_KEY_FILE HALCYONIX_CA_CERT_FILE)
  if(NOT EXISTS "${${_file}}")
    message(FATAL_ERROR "${_file} does not name a file: '${${_file}}'")
  endif()
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${${_file}}")
endforeach()

# The key without its file comments: the begin marker, 16 lines of 32 hexadecimal digits, the
# end marker.
file(READ "${HALCYONIX_TLS_CRYPT_KEY_FILE}" _key)
string(REPLACE "\r" "" _key "${_key}")
string(REGEX MATCH
       "-----BEGIN OpenVPN Static key V1-----\n([0-9a-f]+\n)+-----END OpenVPN Static key V1-----"
       OPENVPN_TLS_CRYPT_KEY "${_key}")
string(REGEX MATCHALL "\n[0-9a-f]+" _key_lines "${OPENVPN_TLS_CRYPT_KEY}")
list(LENGTH _key_lines _key_line_count)
set(_key_ok FALSE)
if(_key_line_count EQUAL 16)
  set(_key_ok TRUE)
  foreach(_line IN LISTS _key_lines)
    string(LENGTH "${_line}" _length)
    if(NOT _length EQUAL 33)
      set(_key_ok FALSE)
    endif()
  endforeach()
endif()
if(NOT _key_ok)
  message(FATAL_ERROR
          "${HALCYONIX_TLS_CRYPT_KEY_FILE} holds no 2048-bit OpenVPN static key (version 1)")
endif()

# The first PEM certificate of the file.
file(READ "${HALCYONIX_CA_CERT_FILE}" _ca)
string(REPLACE "\r" "" _ca "${_ca}")
string(REGEX MATCH "-----BEGIN CERTIFICATE-----\n[A-Za-z0-9+/=\n]+-----END CERTIFICATE-----"
       OPENVPN_CA_CERT "${_ca}")
if(NOT OPENVPN_CA_CERT)
  message(FATAL_ERROR "${HALCYONIX_CA_CERT_FILE} holds no PEM certificate")
endif()

# OpenVPN on Linux refuses the Windows-only options of the additional lines; they stay in the
# configuration, ignored.
if(WIN32)
  set(OPENVPN_PLATFORM_LINES "")
else()
  set(OPENVPN_PLATFORM_LINES "ignore-unknown-option register-dns dhcp-renew block-outside-dns\n")
endif()

# CR LF throughout, the embedded blocks included; the output changes only when its text does.
foreach(_template general stunnel)
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
               ${_ovpn_source}/${_template}.ovpn.in)
  file(READ ${_ovpn_source}/${_template}.ovpn.in _text)
  string(CONFIGURE "${_text}" _text @ONLY)
  string(REPLACE "\r" "" _text "${_text}")
  string(REPLACE "\n" "\r\n" _text "${_text}")
  file(WRITE ${_ovpn_out}/${_template}.ovpn.tmp "${_text}")
  configure_file(${_ovpn_out}/${_template}.ovpn.tmp ${_ovpn_out}/${_template}.ovpn COPYONLY)
endforeach()

set(HALCYONIX_OPENVPN_QRC ${_ovpn_out}/openvpn.qrc)
file(WRITE ${HALCYONIX_OPENVPN_QRC}.in [=[<!DOCTYPE RCC>
<RCC version="1.0">
    <qresource prefix="/resources/config">
        <file>general.ovpn</file>
        <file>stunnel.ovpn</file>
    </qresource>
</RCC>
]=])
configure_file(${HALCYONIX_OPENVPN_QRC}.in ${HALCYONIX_OPENVPN_QRC} COPYONLY)
