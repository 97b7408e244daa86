#!/usr/bin/env python3
"""Writes a deterministic small-office corpus for the archive benchmark.

Full scale (--scale 1) is about 1 GB:
  BD/      one ~300 MB database-dump-like file (records of text and binary fields)
  Files/   ~20,000 XML invoices of 2-20 KB in folders of 200
  Office/  ~250 MB of office text and CSV sheets
  Media/   ~100 MB of incompressible photos and videos
  Src/     a source tree of ~10,500 small files
The same scale always gives the same bytes. A file "corpus.stamp" records
the scale, so a second run with the same scale does nothing.

--mutate FRACTION changes that fraction of the files, spread over the corpus
(the same files and bytes every time): most in place (same size), a third
grown, and a few places inside the database dump so that only some of its
chunks change. What it overwrote is kept in .mutation/ (not part of the
archived folders); --restore puts it back, bytes and modification times, so
the corpus is again exactly as written. A plain run restores a leftover
mutation first.
"""
import argparse
import os
import random
import struct
import sys

WORDS = ("nota fiscal cliente fornecedor produto servico quantidade valor total desconto imposto icms ipi pis "
         "cofins entrega pagamento boleto cartao pedido estoque filial matriz contabilidade folha salario "
         "ferias rescisao recibo contrato aluguel agua luz telefone internet manutencao limpeza escritorio "
         "reuniao relatorio mensal anual balanco despesa receita lucro caixa banco agencia conta").split()
NAMES = ("Ana Maria Joao Jose Paulo Carla Pedro Lucas Mariana Fernanda Rafael Juliana Bruno Camila Tiago "
         "Beatriz Gustavo Larissa Rodrigo Patricia").split()
SURNAMES = "Silva Santos Oliveira Souza Lima Pereira Costa Rodrigues Almeida Nascimento Araujo Ribeiro".split()
STREETS = ("Rua das Flores", "Avenida Brasil", "Rua Sete de Setembro", "Rua XV de Novembro", "Avenida Paulista",
           "Rua da Praia", "Travessa do Comercio", "Rua Dom Pedro II")
CITIES = ("Sao Paulo/SP", "Curitiba/PR", "Porto Alegre/RS", "Belo Horizonte/MG", "Recife/PE", "Goiania/GO")


def write(path, data):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as f:
        f.write(data)


def person(rng):
    return "%s %s %s" % (rng.choice(NAMES), rng.choice(SURNAMES), rng.choice(SURNAMES))


def vocabulary(size):
    """Portuguese-looking words from syllables, most frequent first (office text is not a 60-word list)."""
    rng = random.Random(7)
    syl = [c + v for c in ("b", "c", "d", "f", "g", "l", "m", "n", "p", "r", "s", "t", "v", "ch", "lh", "nh", "qu", "")
           for v in ("a", "e", "i", "o", "u", "ao", "oes", "as", "os", "em")]
    words = list(WORDS)
    seen = set(words)
    while len(words) < size:
        w = "".join(rng.choice(syl) for _ in range(rng.randrange(1, 5)))
        if len(w) > 1 and w not in seen:
            seen.add(w)
            words.append(w)
    return words


VOCAB = vocabulary(6000)
# Zipf-like weights: a few words are very common, most are rare.
VOCAB_CUM = []
_acc = 0.0
for _i in range(len(VOCAB)):
    _acc += 1.0 / (_i + 1)
    VOCAB_CUM.append(_acc)


def sentence(rng, n):
    return " ".join(rng.choices(VOCAB, cum_weights=VOCAB_CUM, k=n))


def database_dump(path, size, rng):
    """Records as a database backup holds them: fixed binary headers, numbers, names, addresses."""
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as f:
        written = 0
        rec = 0
        while written < size:
            parts = []
            block = 0
            while block < 1 << 20:
                rec += 1
                text = "%s|%s, %d|%s|%08d|%s" % (person(rng), rng.choice(STREETS), rng.randrange(1, 3000),
                                                 rng.choice(CITIES), rng.randrange(10 ** 8), sentence(rng, 6))
                body = text.encode()
                head = struct.pack("<IIHdq", rec, len(body), rng.randrange(40), rng.randrange(10 ** 7) / 100.0,
                                   1600000000 + rec * 37)
                # Page slack and blob fragments: some noise, as real pages have.
                tail = rng.randbytes(rng.randrange(0, 24)) + b"\0" * rng.randrange(0, 48)
                parts.append(head + body + tail)
                block += len(head) + len(body) + len(tail)
            data = b"".join(parts)[: size - written]
            f.write(data)
            written += len(data)


def xml_invoice(rng, n, target):
    items = []
    total = 0.0
    i = 0
    body_len = 600
    while body_len < target:
        i += 1
        price = rng.randrange(100, 100000) / 100.0
        qty = rng.randrange(1, 50)
        total += price * qty
        item = ("<det nItem=\"%d\"><prod><cProd>%06d</cProd><xProd>%s</xProd><NCM>%08d</NCM><CFOP>5102</CFOP>"
                "<qCom>%d.0000</qCom><vUnCom>%.2f</vUnCom><vProd>%.2f</vProd></prod><imposto><ICMS><CST>00</CST>"
                "<vBC>%.2f</vBC><pICMS>18.00</pICMS></ICMS></imposto></det>\n"
                % (i, rng.randrange(10 ** 6), sentence(rng, 3), rng.randrange(10 ** 8), qty, price, price * qty,
                   price * qty))
        items.append(item)
        body_len += len(item)
    return ("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<nfeProc><NFe><infNFe Id=\"NFe%044d\">\n"
            "<emit><xNome>%s</xNome><enderEmit><xLgr>%s</xLgr><xMun>%s</xMun></enderEmit></emit>\n"
            "<dest><xNome>%s</xNome></dest>\n%s<total><vNF>%.2f</vNF></total></infNFe></NFe></nfeProc>\n"
            % (n, person(rng), rng.choice(STREETS), rng.choice(CITIES), person(rng), "".join(items),
               total)).encode()


def csv_sheet(rng, size):
    rows = ["data;cliente;produto;quantidade;valor;vendedor;filial"]
    length = 0
    while length < size:
        row = "%02d/%02d/20%02d;%s;%s;%d;%.2f;%s;%d" % (rng.randrange(1, 29), rng.randrange(1, 13),
                                                         rng.randrange(15, 26), person(rng), sentence(rng, 2),
                                                         rng.randrange(1, 100), rng.randrange(100, 10 ** 6) / 100,
                                                         rng.choice(NAMES), rng.randrange(1, 9))
        rows.append(row)
        length += len(row) + 2
    return "\r\n".join(rows).encode("cp1252")[:size]


def office_text(rng, size):
    paras = []
    length = 0
    while length < size:
        p = "%s.\r\n" % sentence(rng, rng.randrange(20, 120)).capitalize()
        paras.append(p)
        length += len(p)
    return "".join(paras).encode("cp1252")[:size]


def source_file(rng, size):
    lines = []
    length = 0
    while length < size:
        kind = rng.randrange(5)
        if kind == 0:
            line = "procedure T%s.%s(Sender: TObject);" % (rng.choice(WORDS).capitalize(), rng.choice(WORDS))
        elif kind == 1:
            line = "  %s := %s + %d;" % (rng.choice(WORDS), rng.choice(WORDS), rng.randrange(1000))
        elif kind == 2:
            line = "  if %s > %d then %s(%s);" % (rng.choice(WORDS), rng.randrange(100), rng.choice(WORDS),
                                                 rng.choice(WORDS))
        elif kind == 3:
            line = "  // %s" % sentence(rng, 8)
        else:
            line = "end;"
        lines.append(line)
        length += len(line) + 1
    return ("\n".join(lines) + "\n").encode()[:size]


ARCHIVED = ("BD", "Files", "Office", "Media", "Src")
MUTATION = ".mutation"


def corpus_files(out):
    files = []
    for top in ARCHIVED:
        for root, dirs, names in os.walk(os.path.join(out, top)):
            dirs.sort()
            files.extend(os.path.relpath(os.path.join(root, n), out) for n in sorted(names))
    return files


def mutate(out, fraction):
    """Changes a fraction of the files; records what it takes to undo it."""
    state = os.path.join(out, MUTATION)
    if os.path.exists(os.path.join(state, "undo.json")):
        sys.exit("corpus: %s is already mutated; run --restore first" % out)
    import json
    rng = random.Random(1410)
    files = corpus_files(out)
    dump = os.path.join("BD", "LOJA0.fbk")
    chosen = sorted(set(rng.sample(files, max(1, round(fraction * len(files))))) - {dump})
    undo = []
    # A few records of the dump: 3 places, far apart, each inside one chunk.
    places = [(dump, [int(f * os.path.getsize(os.path.join(out, dump))) for f in (0.11, 0.52, 0.93)])]
    places += [(rel, None) for rel in chosen]
    for n, (rel, offsets) in enumerate(places):
        path = os.path.join(out, rel)
        st = os.stat(path)
        entry = {"path": rel, "size": st.st_size, "mtime_ns": st.st_mtime_ns, "patches": []}
        with open(path, "r+b") as f:
            if offsets is None and (n % 3 == 0 or st.st_size < 64):
                f.seek(0, os.SEEK_END)
                f.write(b"\nalterado %d %s\n" % (n, rng.randbytes(8).hex().encode()))
            else:
                for off in offsets if offsets is not None else [rng.randrange(st.st_size - 32)]:
                    f.seek(off)
                    old = f.read(32)
                    f.seek(off)
                    f.write(bytes(b ^ 0x55 for b in old))
                    entry["patches"].append([off, old.hex()])
        undo.append(entry)
    os.makedirs(state, exist_ok=True)
    with open(os.path.join(state, "undo.json"), "w") as f:
        json.dump(undo, f)
    print("corpus: %d of %d files changed (the dump in 3 places)" % (len(undo), len(files)))


def restore(out):
    import json
    import shutil
    state = os.path.join(out, MUTATION)
    undo_file = os.path.join(state, "undo.json")
    if not os.path.exists(undo_file):
        return
    with open(undo_file) as f:
        undo = json.load(f)
    for entry in undo:
        path = os.path.join(out, entry["path"])
        with open(path, "r+b") as f:
            for off, old in entry["patches"]:
                f.seek(off)
                f.write(bytes.fromhex(old))
            f.truncate(entry["size"])
        os.utime(path, ns=(entry["mtime_ns"], entry["mtime_ns"]))
    shutil.rmtree(state)
    print("corpus: %d changed files restored" % len(undo))


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--out", required=True, help="corpus folder")
    ap.add_argument("--scale", type=float, default=1.0, help="fraction of the full corpus (e.g. 0.05)")
    ap.add_argument("--mutate", type=float, metavar="FRACTION", help="change this fraction of the files")
    ap.add_argument("--restore", action="store_true", help="undo --mutate")
    args = ap.parse_args()
    out = os.path.abspath(args.out)
    if args.mutate is not None:
        mutate(out, args.mutate)
        return 0
    restore(out)
    if args.restore:
        return 0
    stamp = os.path.join(out, "corpus.stamp")
    want = "scale=%g\n" % args.scale
    if os.path.exists(stamp) and open(stamp).read() == want:
        print("corpus: %s is ready (%s)" % (out, want.strip()))
        return 0
    if os.path.exists(out) and os.listdir(out):
        if not os.path.exists(stamp):
            sys.exit("corpus: %s is not empty and holds no corpus.stamp; refusing to overwrite it" % out)
        import shutil
        shutil.rmtree(out)
    s = args.scale
    rng = random.Random(20261215)

    database_dump(os.path.join(out, "BD", "LOJA0.fbk"), int(300 * 2 ** 20 * s), rng)

    for n in range(int(20000 * s)):
        target = rng.randrange(2000, 20000)
        write(os.path.join(out, "Files", "home_ana_Fiscal_%03d" % (n // 200), "NFe%06d.xml" % n),
              xml_invoice(rng, n, target))

    office = int(250 * 2 ** 20 * s)
    n = 0
    while office > 0:
        if n % 3 == 0:
            size = min(office, rng.randrange(1, 8) * 2 ** 20)
            data, name = csv_sheet(rng, size), "vendas_%04d.csv" % n
        else:
            size = min(office, rng.randrange(20, 600) * 1024)
            data, name = office_text(rng, size), "documento_%04d.txt" % n
        write(os.path.join(out, "Office", "Documentos %02d" % (n % 12), name), data)
        office -= len(data)
        n += 1

    media = int(100 * 2 ** 20 * s)
    n = 0
    while media > 0:
        size = min(media, rng.randrange(200 * 1024, 12 * 2 ** 20))
        write(os.path.join(out, "Media", "foto_%04d.%s" % (n, rng.choice(("jpg", "mp4", "png")))),
              rng.randbytes(size))
        media -= size
        n += 1

    for n in range(int(10506 * s)):
        write(os.path.join(out, "Src", "modulo%02d" % (n % 40), "sub%d" % (n % 7), "unit%05d.pas" % n),
              source_file(rng, rng.randrange(300, 8000)))

    with open(stamp, "w") as f:
        f.write(want)
    print("corpus: %s written (%s)" % (out, want.strip()))
    return 0


if __name__ == "__main__":
    sys.exit(main())
