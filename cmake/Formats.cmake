# The formats' names, read from each format folder's names.def, the file the
# engine's table includes too, so that the lists the build writes (desktop
# entry, metadata, installer, manual pages) are the engine's own.
file(GLOB tavelin_names_defs ${PROJECT_SOURCE_DIR}/engine/*/names.def)
set(TAVELIN_EXTENSIONS)
set(tavelin_types)
set(tavelin_aliases)
foreach(def ${tavelin_names_defs})
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${def})
  file(READ ${def} text)
  set(field "\"([^\"]*)\"")
  if(NOT text MATCHES "TAVELIN_FORMAT\\(${field}, *${field}, *${field}, *${field}, *${field}, *${field}\\)")
    message(FATAL_ERROR "${def} holds no TAVELIN_FORMAT(...) line")
  endif()
  separate_arguments(extensions UNIX_COMMAND "${CMAKE_MATCH_3}")
  separate_arguments(types UNIX_COMMAND "${CMAKE_MATCH_4}")
  separate_arguments(aliases UNIX_COMMAND "${CMAKE_MATCH_5}")
  list(APPEND TAVELIN_EXTENSIONS ${extensions})
  list(APPEND tavelin_types ${types})
  list(APPEND tavelin_aliases ${aliases})
endforeach()

# The desktop entry's MimeType value, aliases and all, as old desktops look
# for them too.
string(JOIN ";" TAVELIN_DESKTOP_MIME_TYPES ${tavelin_types} ${tavelin_aliases})
string(APPEND TAVELIN_DESKTOP_MIME_TYPES ";")

# The metadata's <mediatype> lines, the canonical types only.
set(TAVELIN_APPSTREAM_MEDIA_TYPES)
foreach(type ${tavelin_types})
  list(APPEND TAVELIN_APPSTREAM_MEDIA_TYPES "<mediatype>${type}</mediatype>")
endforeach()
string(JOIN "\n    " TAVELIN_APPSTREAM_MEDIA_TYPES ${TAVELIN_APPSTREAM_MEDIA_TYPES})

# The installer's entries: each extension among the program's supported
# types, and Tavelin among the programs it opens with.
set(TAVELIN_WXS_TYPES)
foreach(extension ${TAVELIN_EXTENSIONS})
  list(APPEND TAVELIN_WXS_TYPES
       "<RegistryValue Root=\"HKLM\" Key=\"Software\\Classes\\Applications\\tavelin.exe\\SupportedTypes\"\n                           Name=\".${extension}\" Type=\"string\" Value=\"\"/>")
endforeach()
foreach(extension ${TAVELIN_EXTENSIONS})
  list(APPEND TAVELIN_WXS_TYPES
       "<RegistryValue Root=\"HKLM\" Key=\"Software\\Classes\\.${extension}\\OpenWithProgids\"\n                           Name=\"Tavelin.Image\" Type=\"string\" Value=\"\"/>")
endforeach()
string(JOIN "\n            " TAVELIN_WXS_TYPES ${TAVELIN_WXS_TYPES})

# The manual pages' "ends in .bmp, .dib ... or .png", in roff.
set(TAVELIN_MAN_EXTENSIONS)
list(LENGTH TAVELIN_EXTENSIONS count)
math(EXPR last "${count} - 1")
math(EXPR before_last "${count} - 2")
foreach(i RANGE ${last})
  list(GET TAVELIN_EXTENSIONS ${i} extension)
  if(i LESS before_last)
    list(APPEND TAVELIN_MAN_EXTENSIONS ".BR .${extension} ,")
  elseif(i EQUAL before_last)
    list(APPEND TAVELIN_MAN_EXTENSIONS ".B .${extension}" "or")
  else()
    list(APPEND TAVELIN_MAN_EXTENSIONS ".B .${extension}")
  endif()
endforeach()
string(JOIN "\n" TAVELIN_MAN_EXTENSIONS ${TAVELIN_MAN_EXTENSIONS})
