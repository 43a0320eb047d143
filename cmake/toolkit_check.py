#!/usr/bin/env python3
"""Checks the host side against the real CUDA toolkit's headers, where the build otherwise uses the CPU stand-in.

  toolkit_check.py host --nvcc NVCC --build DIR --source DIR
      Every library source and public header that calls the CUDA runtime (or NPP) is compiled with -fsyntax-only as
      the build compiles it (compile_commands.json), the stand-in's runtime headers replaced by the toolkit's.
  toolkit_check.py declarations --nvcc NVCC --build DIR --source DIR --compiler CXX
      Every function, constant, enumerator and structure field the stand-in's runtime header declares must exist in
      the toolkit's headers with the same type: code written against the stand-in then builds against a GPU.

Exit 77 (skipped) without nvcc, 1 under CI=true, where a missing toolkit must not pass unnoticed.
"""
import argparse
import concurrent.futures
import json
import os
import re
import shlex
import subprocess
import sys
import tempfile

RUNTIME_USE = re.compile(r'#\s*include\s*<(cuda_runtime|npp)\.h>|\bcuda[A-Z]\w*\s*\(|\bnppi\w+\s*\(')


def toolkit_include(nvcc):
    if not nvcc or not os.access(nvcc, os.X_OK):
        if os.environ.get('CI') == 'true':
            print('nvcc not found, and CI=true: install the CUDA toolkit so that host code is checked against it',
                  file=sys.stderr)
            sys.exit(1)
        print('nvcc not found: host sources not checked against the CUDA toolkit')
        sys.exit(77)
    include = os.path.realpath(os.path.join(os.path.dirname(os.path.realpath(nvcc)), '..', 'include'))
    if not os.path.isfile(os.path.join(include, 'cuda_runtime.h')):
        print(f'no cuda_runtime.h in {include}', file=sys.stderr)
        sys.exit(1)
    return include


def calls_runtime(path):
    try:
        with open(path, encoding='utf-8', errors='replace') as f:
            return RUNTIME_USE.search(f.read()) is not None
    except OSError:
        return False


def checked_file(entry, source_root):
    """The library file an entry of compile_commands.json stands for, when it calls the runtime."""
    path = os.path.realpath(os.path.join(entry['directory'], entry['file']))
    if path.endswith('.cu'):
        # Kernel sources are compiled by nvcc itself (the nvcc.<source> entries), not as host code.
        return None
    lib = os.path.join(source_root, 'lib') + os.sep
    if path.startswith(lib):
        parts = os.path.relpath(path, lib).split(os.sep)
        return path if len(parts) > 2 and parts[1] == 'src' and calls_runtime(path) else None
    if os.sep + 'header_check' + os.sep in path and path.startswith(os.path.realpath(entry['directory'])):
        # One generated unit per public header: "#include <halvex/...>".
        with open(path, encoding='utf-8') as f:
            included = re.search(r'#include <([^>]+)>', f.read())
        if not included:
            return None
        for library in sorted(os.listdir(lib)):
            header = os.path.join(lib, library, 'include', included.group(1))
            if os.path.isfile(header):
                return path if calls_runtime(header) else None
    return None


def syntax_command(entry, toolkit, standin_include):
    args = shlex.split(entry['command']) if 'command' in entry else list(entry['arguments'])
    out = []
    skip = False
    for i, arg in enumerate(args):
        if skip:
            skip = False
            continue
        if arg in ('-o', '-MF', '-MT', '-MQ'):
            skip = True
            continue
        if arg in ('-c', '-MD', '-MMD', '-Winvalid-pch'):
            continue
        if arg == '-include' and i + 1 < len(args) and 'cmake_pch' in args[i + 1]:
            skip = True
            continue
        if arg in ('-I', '-isystem') and i + 1 < len(args) and os.path.realpath(args[i + 1]) == standin_include:
            skip = True
            continue
        if arg.startswith('-I') and os.path.realpath(arg[2:]) == standin_include:
            continue
        out.append(arg)
    # The toolkit first, so its cuda_runtime.h is the one found; the stand-in's NPP stays where the toolkit has none.
    return [out[0], '-isystem', toolkit] + out[1:] + ['-fsyntax-only']


def check_host(args):
    toolkit = toolkit_include(args.nvcc)
    source_root = os.path.realpath(args.source)
    standin_include = os.path.join(source_root, 'platform', 'cuda', 'include')
    with open(os.path.join(args.build, 'compile_commands.json'), encoding='utf-8') as f:
        entries = json.load(f)
    jobs = {}
    for entry in entries:
        path = checked_file(entry, source_root)
        if path and path not in jobs:
            jobs[path] = (syntax_command(entry, toolkit, standin_include), entry['directory'])
    if not jobs:
        print('no host source calls the CUDA runtime', file=sys.stderr)
        return 1

    def run(item):
        path, (command, directory) = item
        done = subprocess.run(command, cwd=directory, capture_output=True, text=True)
        return path, done.returncode, done.stderr

    failed = 0
    with concurrent.futures.ThreadPoolExecutor(max_workers=2) as pool:
        for path, status, stderr in pool.map(run, sorted(jobs.items())):
            shown = os.path.relpath(path, source_root) if path.startswith(source_root) else path
            if status != 0:
                failed += 1
                print(f'FAILED against {toolkit}: {shown}\n{stderr}')
            else:
                print(f'ok: {shown}')
    print(f'{len(jobs) - failed} of {len(jobs)} host sources compile against the CUDA toolkit')
    return 1 if failed else 0


def strip_comments(text):
    text = re.sub(r'/\*.*?\*/', ' ', text, flags=re.S)
    return re.sub(r'//[^\n]*', '', text)


def declaration_asserts(header_text):
    """static_asserts stating each declaration of the stand-in's runtime header."""
    text = strip_comments(header_text)
    asserts = []
    for match in re.finditer(r'\b((?:const\s+)?\w+\s*\*?)\s*(cuda\w+)\s*\(([^;{}]*?)\)\s*noexcept\s*;', text):
        result, name, params = match.group(1).strip(), match.group(2), match.group(3)
        params = ', '.join(re.sub(r'\s*=.*$', '', p.strip()) for p in params.split(',') if p.strip())
        # A cast to the exact type picks the overload that has it, or fails: the toolkit overloads some calls.
        asserts.append(f'[[maybe_unused]] static {result} (*const check_{name})({params}) = &{name};')
    for match in re.finditer(r'inline\s+constexpr\s+[\w\s]+?\s(cuda\w+)\s*=\s*([^;]+);', text):
        asserts.append(f'static_assert({match.group(1)} == {match.group(2)}, "{match.group(1)}");')
    for match in re.finditer(r'\benum\s+(\w+)\s*:\s*int\s*\{([^}]*)\}', text):
        for item in match.group(2).split(','):
            if '=' in item:
                name, value = (s.strip() for s in item.split('=', 1))
                asserts.append(f'static_assert({name} == {value}, "{name}");')
    for match in re.finditer(r'\bstruct\s+(\w+)\s*\{([^}]*)\};', text):
        struct, body = match.group(1), match.group(2)
        for field in re.finditer(r'^\s*([\w:]+(?:\s*\*)?)\s+(\w+)\s*(\[\d+\])?\s*;', body, flags=re.M):
            ftype, fname, extent = field.group(1), field.group(2), field.group(3) or ''
            asserts.append(f'static_assert(std::is_same_v<decltype({struct}::{fname}), {ftype}{extent}>, '
                           f'"{struct}::{fname}");')
    for match in re.finditer(r'\busing\s+(cuda\w+)\s*=\s*([^;]+);', text):
        asserts.append(f'static_assert(std::is_same_v<{match.group(1)}, {match.group(2).strip()}>, '
                       f'"{match.group(1)}");')
    return asserts


def check_declarations(args):
    toolkit = toolkit_include(args.nvcc)
    header = os.path.join(args.source, 'platform', 'cuda', 'include', 'halvex_cuda', 'runtime.hpp')
    with open(header, encoding='utf-8') as f:
        asserts = declaration_asserts(f.read())
    unit = '#include <cstddef>\n#include <type_traits>\n#include <cuda_runtime.h>\nusing std::size_t;\n' + \
        '\n'.join(asserts) + '\n'
    with tempfile.TemporaryDirectory() as work:
        source = os.path.join(work, 'runtime_declarations.cpp')
        with open(source, 'w', encoding='utf-8') as f:
            f.write(unit)
        done = subprocess.run([args.compiler, '-std=c++20', '-fsyntax-only', '-isystem', toolkit, source],
                              capture_output=True, text=True)
    if done.returncode != 0:
        print(f'the stand-in declares what {toolkit} does not:\n{done.stderr}')
        return 1
    print(f'{len(asserts)} declarations of the stand-in match {toolkit}')
    return 0


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument('mode', choices=['host', 'declarations'])
    parser.add_argument('--nvcc', default='')
    parser.add_argument('--build', required=True)
    parser.add_argument('--source', required=True)
    parser.add_argument('--compiler', default='c++')
    args = parser.parse_args()
    return check_host(args) if args.mode == 'host' else check_declarations(args)


if __name__ == '__main__':
    sys.exit(main())
