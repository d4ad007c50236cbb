#!/usr/bin/env python3
"""scripts/check-layers on small trees under the repository's own floors table: clean trees
pass, planted faults fail naming the file and line or the files of the circle."""

import json
import os
import shutil
import subprocess
import sys
import tempfile
import unittest

SOURCE = os.environ.get('TAV_SOURCE_DIR') or os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
CHECK = os.path.join(SOURCE, 'scripts', 'check-layers')
CXX = os.environ.get('CXX') or 'c++'

# A tree that keeps the floors: each folder includes only lower ones; tests include anything.
CLEAN = {
    'foundation/log.h': '#pragma once\nint logLine();\n',
    'foundation/log.cpp': '#include "foundation/log.h"\nint logLine() { return 1; }\n',
    'tiles/tile.h': '#pragma once\n#include "foundation/log.h"\n',
    'tiles/tile.cpp': '#include "tiles/tile.h"\n#include <vector>\n\nint tileCount() { return 0; }\n',
    'tiles/ring.h': '#pragma once\n',
    'tiles/ring.cpp': '#include "tiles/ring.h"\n',
    'proof/feed.h': '#pragma once\n#include "../tiles/tile.h"\n',
    'firmware/loader.h': '#pragma once\n',
    'firmware/loader.cpp': '#include "loader.h"\n',
    'shell/window.h': '#pragma once\n#include "tiles/tile.h"\n',
    'tests/shell/window_test.cpp': '#include "shell/window.h"\n#include "tests/support/fixture.h"\n',
    'tests/support/fixture.h': '#pragma once\n',
}


class Tree:
    def __init__(self, files):
        self.top = tempfile.mkdtemp(prefix='check_layers_')
        self.root = os.path.join(self.top, 'src')
        self.build = os.path.join(self.top, 'build')
        os.makedirs(self.root)
        shutil.copy(os.path.join(SOURCE, 'README.md'), self.root)
        for path, text in files.items():
            self.write(path, text)

    def write(self, path, text):
        full = os.path.join(self.root, path)
        os.makedirs(os.path.dirname(full), exist_ok=True)
        with open(full, 'w') as f:
            f.write(text)

    def compile(self, sources, mocs=()):
        """Compiles `sources` of the tree, and an AUTOMOC-style mocs_compilation.cpp that
        includes the moc files `mocs` ({moc file name: text}), into build/ with a
        compile_commands.json, as CMake does."""
        entries = []
        autogen = os.path.join(self.build, 'shell', 'tav_shell_autogen')
        if mocs:
            os.makedirs(os.path.join(autogen, 'EWIEGA46WW'))
            with open(os.path.join(autogen, 'mocs_compilation.cpp'), 'w') as f:
                for name, text in mocs.items():
                    f.write(f'#include "EWIEGA46WW/{name}"\n')
                    with open(os.path.join(autogen, 'EWIEGA46WW', name), 'w') as moc:
                        moc.write(text)
            sources = list(sources) + [os.path.join(autogen, 'mocs_compilation.cpp')]
        os.makedirs(os.path.join(self.build, 'objects'), exist_ok=True)
        compilers = []
        for source in sources:
            full = os.path.join(self.root, source)
            obj = os.path.join('objects', os.path.basename(source) + '.o')
            command = [CXX, '-I' + self.root, '-O0', '-std=c++17', '-o', obj, '-c', full]
            compilers.append(subprocess.Popen(command, cwd=self.build))
            entries.append({'directory': self.build, 'command': ' '.join(command), 'file': full})
        for compiler in compilers:
            if compiler.wait() != 0:
                raise RuntimeError('a source of the small build does not compile')
        with open(os.path.join(self.build, 'compile_commands.json'), 'w') as f:
            json.dump(entries, f)

    def check(self, with_build=False):
        args = [sys.executable, CHECK, '--root', self.root] + (['--build', self.build] if with_build else [])
        result = subprocess.run(args, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
        return result.returncode, result.stdout

    def remove(self):
        shutil.rmtree(self.top)


class IncludeTest(unittest.TestCase):
    def run_tree(self, changes):
        tree = Tree({**CLEAN, **changes})
        self.addCleanup(tree.remove)
        return tree.check()

    def test_clean_tree_passes(self):
        status, output = self.run_tree({})
        self.assertEqual(status, 0, output)
        self.assertIn('0 includes across floors, 0 circles of includes across folders', output)

    def test_planted_faults_fail_naming_file_and_line(self):
        cases = [
            # (file, its text, what the output must name)
            ('tiles/tile.cpp', '#include "tiles/tile.h"\n#include <vector>\n#include "shell/window.h"\n',
             ['tiles/tile.cpp:3: includes shell/window.h', 'tiles (floor 3)', 'shell (floor 9)']),
            ('tiles/tile.h', '#pragma once\n  #  include "../shell/window.h"\n',
             ['tiles/tile.h:2: includes shell/window.h']),
            ('firmware/loader.cpp', '#include "loader.h"\n#include <proof/feed.h>\n',
             ['firmware/loader.cpp:2: includes proof/feed.h', 'both are on floor 5']),
            ('foundation/log.cpp', '#include "foundation/log.h"\n#include "tests/support/fixture.h"\n',
             ['foundation/log.cpp:2: includes tests/support/fixture.h']),
            ('tiles/ring.cpp', '#include "tiles/ring.h"\n#include "tiles/tile.h"\n',
             []),  # a header may be included from a .cpp beside it: no fault alone
        ]
        for path, text, expected in cases:
            with self.subTest(path=path, text=text):
                status, output = self.run_tree({path: text})
                if expected:
                    self.assertEqual(status, 1, output)
                    for part in expected:
                        self.assertIn(part, output)
                else:
                    self.assertEqual(status, 0, output)

    def test_a_circle_of_includes_within_a_folder_fails(self):
        # tile.cpp uses the ring and ring.cpp the tile: the units tiles/tile and tiles/ring. A
        # circle across folders always has an include up, which fails above.
        status, output = self.run_tree({
            'tiles/tile.cpp': '#include "tiles/tile.h"\n#include "tiles/ring.h"\n',
            'tiles/ring.cpp': '#include "tiles/ring.h"\n#include "tiles/tile.h"\n',
        })
        self.assertEqual(status, 1, output)
        self.assertIn('circle of includes within tiles, of 2: tiles/ring.{cpp,h}, tiles/tile.{cpp,h}', output)
        self.assertIn('tiles/ring.cpp:2: includes tiles/tile.h', output)
        self.assertIn('tiles/tile.cpp:2: includes tiles/ring.h', output)
        self.assertIn('; 1 circles within one folder', output)


# The objects of a small build. engine/b.cpp calls tiles/a.cpp through its own declaration,
# and a.cpp calls b.cpp back when `a_calls_b` (no include joins them). a.cpp also calls a template that
# b.cpp instances explicitly (a weak symbol there) and an inline function both emit: neither is
# an edge. w.h declares a class with signals whose moc code lies in mocs_compilation: z.cpp
# emits W's signal, the signal calls W's slot in w_slots.cpp, and the slot calls z.cpp when
# `slot_calls_z`.
SYMBOLS = {
    'tiles/twice.h': ('#pragma once\ntemplate <class T> T twice(T v) { return v + v; }\n'
                      'extern template int twice<int>(int);\ninline int thrice(int v) { return 3 * v; }\n'),
    'engine/b.cpp': ('#include "tiles/twice.h"\ntemplate int twice<int>(int);\nint a(int);\n'
                    'int b(int n) { return n > 0 ? a(n - 1) + thrice(n) : 0; }\n'),
    'shell/w.h': ('#pragma once\nstruct QMetaObject { int revision; };\nnamespace tavrel {\n'
                  'class W {\npublic:\n    static const QMetaObject staticMetaObject;\n'
                  '    int id() const;\n    void changed();\n    void slot();\n};\n}\n'),
    'shell/w.cpp': '#include "shell/w.h"\nint tavrel::W::id() const { return 1; }\n',
    'shell/z.cpp': ('#include "shell/w.h"\nint z() { tavrel::W w; w.changed(); '
                    'return tavrel::W::staticMetaObject.revision; }\n'),
}
MOC_W = ('#include <memory>\n#include "../../../../src/shell/w.h"\n'
         'const QMetaObject tavrel::W::staticMetaObject = { 67 };\n'
         'void tavrel::W::changed() { slot(); }\n')


class SymbolTest(unittest.TestCase):
    def build_tree(self, a_calls_b, slot_calls_z, slot_calls_id=False):
        files = dict(CLEAN)
        files.update(SYMBOLS)
        files['tiles/a.cpp'] = ('#include "tiles/twice.h"\nint b(int);\n'
                                'int a(int n) { return twice(n) + thrice(n)' + (' + b(n)' if a_calls_b else '') + '; }\n')
        files['shell/w_slots.cpp'] = ('#include "shell/w.h"\nint z();\nvoid tavrel::W::slot() { '
                                + ('z(); ' if slot_calls_z else '') + ('id(); ' if slot_calls_id else '') + '}\n')
        tree = Tree(files)
        self.addCleanup(tree.remove)
        tree.compile(['tiles/a.cpp', 'engine/b.cpp', 'shell/w.cpp', 'shell/w_slots.cpp', 'shell/z.cpp',
                      'foundation/log.cpp'],
                     {'moc_w.cpp': MOC_W})
        return tree.check(with_build=True)

    def test_build_without_circles_passes(self):
        status, output = self.build_tree(a_calls_b=False, slot_calls_z=False)
        self.assertEqual(status, 0, output)
        self.assertIn('0 circles of symbol use across folders', output)

    def test_planted_circle_of_symbol_use_across_folders_fails(self):
        status, output = self.build_tree(a_calls_b=True, slot_calls_z=True)
        self.assertEqual(status, 1, output)
        # tiles declares a function that engine defines: a circle across the floors that no
        # include shows.
        self.assertIn('circle of symbol use across engine, tiles, of 2: engine/b.cpp, tiles/a.cpp\n', output)
        self.assertIn('tiles/a.cpp uses engine/b.cpp: b(int)', output)
        # The signal z.cpp emits, defined in the moc object, counts as w.cpp's, and so does
        # the signal's call of the slot; a circle within one folder is named too.
        self.assertIn('circle of symbol use within shell, of 3: shell/w.cpp, shell/w_slots.cpp, shell/z.cpp\n', output)
        self.assertIn('shell/w.cpp uses shell/w_slots.cpp: tavrel::W::slot()', output)
        self.assertIn('shell/z.cpp uses shell/w.cpp: tavrel::W::', output)
        self.assertIn('1 circles of symbol use across folders', output)
        self.assertIn('; 1 circles within one folder', output)

    def test_the_files_of_one_class_calling_each_other_are_no_circle(self):
        # W's signal (w.cpp's) calls the slot in w_slots.cpp, which calls W::id back in w.cpp.
        status, output = self.build_tree(a_calls_b=False, slot_calls_z=False, slot_calls_id=True)
        self.assertEqual(status, 0, output)
        self.assertIn('; 0 circles within one folder', output)


if __name__ == '__main__':
    unittest.main()
