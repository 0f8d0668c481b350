// The interactive login: asks for the user's key database, key label and key-database
// password (the password without echo), checks them with the toolkit's key tool and leaves the
// login context for the interceptors in the user's own registry store, through xregtool with
// every value on its standard input. Exit 0 logged in; 1 bad input; 2 the key tool refused;
// 3 the context could not be written.
//
// Where things are: the product's install folder is TSXRDIR (set by the launcher); the
// toolkit's comes from the machine registry (SOFTWARE\Norvane\TRM7\CurrentVersion, InstallPath).
package lomrik.base;

import java.io.BufferedReader;
import java.io.ByteArrayOutputStream;
import java.io.Console;
import java.io.IOException;
import java.io.InputStream;
import java.io.InputStreamReader;
import java.io.OutputStream;
import java.nio.charset.StandardCharsets;
import java.util.Arrays;
import java.util.List;

public final class Lomrik {
    // Must match the interceptors' reader: key, values, scrambling byte, password form.
    static final String CONTEXT_KEY = "SOFTWARE\\Kestova\\TSXR\\5.1";
    static final String TOOLKIT_KEY = "SOFTWARE\\Norvane\\TRM7\\CurrentVersion";
    static final int SCRAMBLE_KEY = 0x5A;
    static final char PASSWORD_MARK = 'Z';
    static final long LIFETIME_SECONDS = 8 * 60 * 60;

    private Lomrik() {}

    // Runs a program (no shell) with input on its standard input; its standard output, or
    // null when it failed.
    static byte[] run(List<String> command, byte[] input) throws IOException, InterruptedException {
        ProcessBuilder pb = new ProcessBuilder(command);
        pb.redirectError(ProcessBuilder.Redirect.INHERIT);
        pb.environment().remove("TRM_KDB_PASSWORD");
        Process p = pb.start();
        try (OutputStream in = p.getOutputStream()) {
            in.write(input);
        }
        ByteArrayOutputStream out = new ByteArrayOutputStream();
        try (InputStream s = p.getInputStream()) {
            s.transferTo(out);
        }
        return p.waitFor() == 0 ? out.toByteArray() : null;
    }

    static String ask(Console console, BufferedReader in, String prompt) throws IOException {
        if (console != null) return console.readLine("%s", prompt);
        System.out.print(prompt);
        System.out.flush();
        return in.readLine();
    }

    static char[] askSecret(Console console, BufferedReader in, String prompt) throws IOException {
        if (console != null) return console.readPassword("%s", prompt);
        System.out.print(prompt);
        System.out.flush();
        String line = in.readLine();
        return line == null ? null : line.toCharArray();
    }

    // The stored password: the mark, the length in decimal, ':' and each byte scrambled as two
    // hex digits, so that every byte survives, 'Z' (scrambled to 0) included.
    static byte[] scramble(byte[] clear) {
        final byte[] hex = "0123456789abcdef".getBytes(StandardCharsets.US_ASCII);
        byte[] head = (PASSWORD_MARK + Integer.toString(clear.length) + ":").getBytes(StandardCharsets.US_ASCII);
        byte[] out = Arrays.copyOf(head, head.length + 2 * clear.length);
        for (int i = 0; i < clear.length; i++) {
            int b = (clear[i] ^ SCRAMBLE_KEY) & 0xFF;
            out[head.length + 2 * i] = hex[b >> 4];
            out[head.length + 2 * i + 1] = hex[b & 0xF];
        }
        return out;
    }

    static void writeValue(String xregtool, String name, byte[] value) throws IOException, InterruptedException {
        if (run(Arrays.asList(xregtool, "set-stdin", "HKCU", CONTEXT_KEY, name, "REG_SZ"), value) == null)
            throw new IOException("cannot write the login value " + name);
    }

    public static void main(String[] args) throws Exception {
        String install = System.getenv("TSXRDIR");
        if (install == null || install.isEmpty()) {
            System.out.println("TSXRDIR does not name the installation.");
            System.exit(1);
        }
        String xregtool = install + "/bin/xregtool";
        byte[] toolkitOut = run(Arrays.asList(xregtool, "get", "HKLM", TOOLKIT_KEY, "InstallPath"), new byte[0]);
        if (toolkitOut == null) {
            System.out.println("The toolkit's install path is not in the registry.");
            System.exit(1);
        }
        String toolkit = new String(toolkitOut, StandardCharsets.UTF_8).trim();

        Console console = System.console();
        BufferedReader in = new BufferedReader(new InputStreamReader(System.in, StandardCharsets.UTF_8));
        String kdb = ask(console, in, "Key database: ");
        String label = ask(console, in, "Key label: ");
        char[] password = askSecret(console, in, "Key database password: ");
        if (kdb == null || kdb.isEmpty() || label == null || label.isEmpty() || password == null || password.length == 0) {
            System.out.println("The key database, the key label and the password are required.");
            System.exit(1);
        }
        String base = kdb.endsWith(".kdb") ? kdb.substring(0, kdb.length() - 4) : kdb;
        byte[] clear = new String(password).getBytes(StandardCharsets.UTF_8);
        Arrays.fill(password, '\0');
        for (byte b : clear) {
            if (b == 0) {
                // The interceptors hand the password on as a terminated text.
                Arrays.fill(clear, (byte) 0);
                System.out.println("The password cannot hold a NUL character.");
                System.exit(1);
            }
        }
        byte[] scrambled = scramble(clear);

        byte[] line = Arrays.copyOf(clear, clear.length + 1);
        line[clear.length] = '\n';
        byte[] listing = run(Arrays.asList(toolkit + "/bin/trmkeytool", "list", "-db", base), line);
        Arrays.fill(line, (byte) 0);
        Arrays.fill(clear, (byte) 0);
        boolean hasLabel = false;
        if (listing != null) {
            for (String entry : new String(listing, StandardCharsets.UTF_8).split("\n"))
                if (entry.startsWith(label + "\tkey ")) hasLabel = true;  // a label with its private key
        }
        if (!hasLabel) {
            System.out.println(listing == null ? "The key database cannot be opened with that password."
                                               : "The key database holds no key labelled " + label + ".");
            System.exit(2);
        }

        try {
            // "na" first and the time last: a write that fails halfway leaves no context that
            // mixes the new values with the old ones.
            long now = System.currentTimeMillis() / 1000;
            writeValue(xregtool, "timestamp", "na".getBytes(StandardCharsets.UTF_8));
            writeValue(xregtool, "currentctx", label.getBytes(StandardCharsets.UTF_8));
            writeValue(xregtool, "currentkdb", (base + ".kdb").getBytes(StandardCharsets.UTF_8));
            writeValue(xregtool, "tsxrid", scrambled);
            writeValue(xregtool, "ttl", Long.toString(LIFETIME_SECONDS).getBytes(StandardCharsets.UTF_8));
            writeValue(xregtool, "timestamp", Long.toString(now).getBytes(StandardCharsets.UTF_8));
        } catch (IOException e) {
            System.out.println(e.getMessage());
            System.exit(3);
        } finally {
            Arrays.fill(scrambled, (byte) 0);
        }
        System.out.println("Logged in with " + label + ".");
    }
}
