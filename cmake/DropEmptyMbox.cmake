# cmake -DTTL=<dsp.ttl> -P DropEmptyMbox.cmake: removes the line "foaf:mbox <> ;" from the TTL.
file(READ "${TTL}" ttl)
string(REGEX REPLACE "\n[ \t]*foaf:mbox <> ;" "" stripped "${ttl}")
if(NOT stripped STREQUAL ttl)
    file(WRITE "${TTL}" "${stripped}")
endif()
