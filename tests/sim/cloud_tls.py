"""The cloud's server certificate, issued at start from the build's CA.

The CA folder holds ca.pem and ca.key (made once per build folder at
configure time). The leaf gets a fresh P-256 key, the common name
"localhost" and the subject alternative names "localhost", "*.zelsim.test"
and IP 127.0.0.1, so one certificate serves every endpoint name the library
may be pointed at. The leaf is written to a private temporary folder only for
as long as OpenSSL needs to load it, then removed.
"""

import datetime
import ipaddress
import os
import shutil
import ssl
import tempfile

from cryptography import x509
from cryptography.hazmat.primitives import hashes, serialization
from cryptography.hazmat.primitives.asymmetric import ec
from cryptography.x509.oid import ExtendedKeyUsageOID, NameOID

LEAF_DNS_NAMES = ("localhost", "*.zelsim.test")
LEAF_IP = "127.0.0.1"
LEAF_DAYS = 30


def load_ca(ca_dir):
    """Returns (certificate, private key) of the CA in ca_dir."""
    cert_path = os.path.join(ca_dir, "ca.pem")
    key_path = os.path.join(ca_dir, "ca.key")
    with open(cert_path, "rb") as handle:
        cert = x509.load_pem_x509_certificate(handle.read())
    with open(key_path, "rb") as handle:
        key = serialization.load_pem_private_key(handle.read(), password=None)
    return cert, key


def issue_leaf(ca_cert, ca_key):
    """Returns (leaf certificate, leaf key) signed by the CA."""
    key = ec.generate_private_key(ec.SECP256R1())
    now = datetime.datetime.now(datetime.timezone.utc)
    names = [x509.DNSName(name) for name in LEAF_DNS_NAMES]
    names.append(x509.IPAddress(ipaddress.ip_address(LEAF_IP)))
    builder = (
        x509.CertificateBuilder()
        .subject_name(x509.Name([
            x509.NameAttribute(NameOID.ORGANIZATION_NAME, "ZEL Simulated Platform"),
            x509.NameAttribute(NameOID.COMMON_NAME, "localhost"),
        ]))
        .issuer_name(ca_cert.subject)
        .public_key(key.public_key())
        .serial_number(x509.random_serial_number())
        # A day of slack either side: the host clock and the CA may disagree.
        .not_valid_before(now - datetime.timedelta(days=1))
        .not_valid_after(now + datetime.timedelta(days=LEAF_DAYS))
        .add_extension(x509.SubjectAlternativeName(names), critical=False)
        .add_extension(x509.BasicConstraints(ca=False, path_length=None), critical=True)
        .add_extension(x509.KeyUsage(digital_signature=True, content_commitment=False,
                                     key_encipherment=False, data_encipherment=False,
                                     key_agreement=False, key_cert_sign=False, crl_sign=False,
                                     encipher_only=False, decipher_only=False), critical=True)
        .add_extension(x509.ExtendedKeyUsage([ExtendedKeyUsageOID.SERVER_AUTH]), critical=False)
        .add_extension(x509.SubjectKeyIdentifier.from_public_key(key.public_key()), critical=False)
        .add_extension(x509.AuthorityKeyIdentifier.from_issuer_public_key(ca_key.public_key()),
                       critical=False)
    )
    return builder.sign(ca_key, hashes.SHA256()), key


def server_context(ca_dir):
    """A TLS 1.2+ server context holding a leaf freshly issued from ca_dir."""
    ca_cert, ca_key = load_ca(ca_dir)
    leaf, key = issue_leaf(ca_cert, ca_key)
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.minimum_version = ssl.TLSVersion.TLSv1_2
    folder = tempfile.mkdtemp(prefix="zelsim-cloud-")
    try:
        cert_path = os.path.join(folder, "leaf.pem")
        key_path = os.path.join(folder, "leaf.key")
        with open(cert_path, "wb") as handle:
            handle.write(leaf.public_bytes(serialization.Encoding.PEM))
            handle.write(ca_cert.public_bytes(serialization.Encoding.PEM))
        descriptor = os.open(key_path, os.O_WRONLY | os.O_CREAT | os.O_EXCL, 0o600)
        with os.fdopen(descriptor, "wb") as handle:
            handle.write(key.private_bytes(serialization.Encoding.PEM,
                                           serialization.PrivateFormat.PKCS8,
                                           serialization.NoEncryption()))
        context.load_cert_chain(cert_path, key_path)
    finally:
        shutil.rmtree(folder, ignore_errors=True)
    return context
