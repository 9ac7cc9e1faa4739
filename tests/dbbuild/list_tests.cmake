# Tests of the list parser (the list format's readers: tests/dbread; veldana-list: tests/tools).
veldana_test(dbbuild_list_tests list_parser_test.cpp
             LIBS veldana_listparser veldana_resolvers)
