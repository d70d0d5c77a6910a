# cmake -DFILE=path -DSIZE=bytes -P check_size.cmake: fails unless the file
# has exactly SIZE bytes.
file(SIZE ${FILE} _size)
if(NOT _size EQUAL SIZE)
  file(REMOVE ${FILE})
  message(FATAL_ERROR "${FILE}: ${_size} bytes, expected ${SIZE}")
endif()
