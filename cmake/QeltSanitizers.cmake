# Applies QELT_SANITIZE (a list such as "address;undefined" or "thread") to every target.
if(QELT_SANITIZE)
  list(JOIN QELT_SANITIZE "," _qelt_san)
  add_compile_options(-fsanitize=${_qelt_san} -fno-omit-frame-pointer -fno-sanitize-recover=all)
  add_link_options(-fsanitize=${_qelt_san})
endif()
