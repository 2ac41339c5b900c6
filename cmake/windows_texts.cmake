# The .zip's texts, with Windows line ends, into the working directory: the manuals' Windows
# texts (doc/vespalun.1 and doc/vespalun-batch.1 with their register W set), the README for
# Windows users and the licence.
#   cmake -DGROFF=groff -DSOURCE=DIR -P cmake/windows_texts.cmake
execute_process(COMMAND ${GROFF} -man -Tascii -rW1 -P-c -P-b -P-u ${SOURCE}/doc/vespalun.1
  OUTPUT_VARIABLE manual COMMAND_ERROR_IS_FATAL ANY)
execute_process(COMMAND ${GROFF} -man -Tascii -rW1 -P-c -P-b -P-u ${SOURCE}/doc/vespalun-batch.1
  OUTPUT_VARIABLE batch_manual COMMAND_ERROR_IS_FATAL ANY)
file(READ ${SOURCE}/doc/windows-readme.txt readme)
file(READ ${SOURCE}/LICENSE licence)
foreach(pair "vespalun.txt;manual" "vespalun-batch.txt;batch_manual" "README.txt;readme"
    "LICENSE.txt;licence")
  list(GET pair 0 name)
  list(GET pair 1 text)
  string(REPLACE "\n" "\r\n" text "${${text}}")
  file(WRITE ${name} "${text}")
endforeach()
